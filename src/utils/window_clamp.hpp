#pragma once
// Keeping a window's frame inside the usable area of its display and at
// least 960 x 640 points large, and bringing a restored window back at the
// size it had on a display of another scale. Sizes are physical pixels;
// sums saturate.
//
// The logic runs over a small model of one window and its displays
// (WindowModel), which the desktop shell implements over the toolkit and
// tests implement over plain values. Every query may fail; nothing here is
// reported to the page: failures are logged and the window left as it is.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::window_clamp {

struct Frame {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;   // outer size
    std::uint32_t height = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

inline constexpr std::uint32_t MIN_WIDTH_POINTS = 960;
inline constexpr std::uint32_t MIN_HEIGHT_POINTS = 640;

// 960 x 640 points at `scale` (rounded, halves away from zero; a scale that
// is not a positive finite number counts as 1) plus the decorations.
Size minimum_outer_size(double scale, Size decorations);

// Nothing when `frame` already fits `work_area` with at least `minimum`;
// else the frame moved and resized into it.
std::optional<Frame> clamp_to_work_area_with_minimum(Frame frame, Frame work_area, Size minimum);

// ---- scale memory ---------------------------------------------------------

inline constexpr std::string_view SCALE_FILE_NAME = ".window-scale";
inline constexpr std::string_view WINDOW_STATE_FILE_NAME = ".window-state.json";
// Windows the clamp leaves alone.
inline constexpr std::string_view DEV_QA_WINDOW = "dev-qa";

// The scale file in the configuration folder.
std::filesystem::path scale_state_path(const std::filesystem::path& config_dir);
// Label to the scale last recorded for it; a missing or unreadable file, or
// one that is not such an object, is empty.
std::map<std::string, double> read_scales(const std::filesystem::path& path);
// Records the scale for the label, rewriting the file only when the value
// changes. A failed write is logged.
void record_scale(const std::filesystem::path& path, std::string_view label, double scale);
// The inner size the window-state file saved for the label, when the window
// was saved neither maximised nor full screen and with a size of its own.
std::optional<Size> saved_inner_size(const std::filesystem::path& window_state_path,
                                     std::string_view label);

// ---- one window, as the clamp sees it ------------------------------------

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// A display: its work area (without panels and docks) and its scale.
struct Monitor {
    Frame work_area;
    double scale = 1;
};

template <typename T>
using Query = std::expected<T, std::string>;

class WindowModel {
public:
    virtual ~WindowModel() = default;
    virtual std::string label() const = 0;
    virtual Query<double> scale_factor() const = 0;
    virtual Query<bool> is_fullscreen() const = 0;
    virtual Query<Size> inner_size() const = 0;
    virtual Query<Size> outer_size() const = 0;
    // Nothing when the window system keeps positions to itself (Wayland):
    // then only the size is clamped.
    virtual Query<std::optional<Position>> outer_position() const = 0;
    virtual Query<std::optional<Monitor>> current_monitor() const = 0;
    virtual Query<std::optional<Monitor>> primary_monitor() const = 0;
    virtual Query<void> set_inner_size(Size size) = 0;
    virtual Query<void> set_outer_position(Position position) = 0;
};

// The clamp of one window: created when the window is ready, fed its
// resize and scale events (on the toolkit's thread, one at a time).
class WindowClamp {
public:
    // `config_dir`: where the scale and window-state files lie; none when it
    // cannot be resolved (nothing is then rescaled or recorded).
    explicit WindowClamp(std::optional<std::filesystem::path> config_dir)
        : config_dir_(std::move(config_dir)) {}

    void on_scale_changed(WindowModel& window, double scale);
    void on_resized(WindowModel& window, Size inner_size);

private:
    void rescale_step(WindowModel& window);
    void clamp_step(WindowModel& window);

    std::optional<std::filesystem::path> config_dir_;
    std::atomic<bool> first_resize_seen_{false};
    std::mutex expected_mutex_;
    std::optional<Size> expected_size_;  // guarded by expected_mutex_
};

// Whether the clamp watches the window with this label.
bool clamps(std::string_view label);

// Fits a saved frame (position and inner size in the monitor's pixels) to
// the monitor it is put on, with the window's decorations at that scale.
Query<std::pair<Position, Size>> fit_session_frame(const WindowModel& window, const Monitor& monitor,
                                                   std::int32_t x, std::int32_t y, std::uint32_t width,
                                                   std::uint32_t height);

}  // namespace tavik::window_clamp
