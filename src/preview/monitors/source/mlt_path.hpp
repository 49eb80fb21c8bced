#pragma once
// How Source monitor frames are made: the graphics already shown (their
// first scrub shows a dimmed thumbnail while the engine renders), the scrub
// renderer of HTML graphics, and the playback driver that reaches the
// graphic clocks, the Source render session and the monitor.

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "preview/monitors/source/graphic_frame.hpp"
#include "preview/monitors/source/native_loop.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::metal_preview::source {

using ScrubCancel = std::shared_ptr<std::atomic<bool>>;

// The process-wide set of graphic paths painted once in the Source
// monitor; it only grows. Paths compare by components.
bool graphic_shown(const std::string& path);
void mark_graphic_shown(const std::string& path);

// One frame of the graphic at `seconds` for a scrub: two placed renders,
// then a plain one, each only while `cancel` is not raised; the raster over
// the checkerboard, or none. Renderer errors are dropped.
std::optional<GraphicFrame> render_graphic_scrub(const std::string& path, const ScrubCancel& cancel, double seconds);

// The frame's rows as packed BGRA (stride width × 4): the frame's own bytes
// when they are packed, else a copy into `scratch`.
std::span<const std::uint8_t> packed_bgra(const mlt::timeline::BgraFrame& frame, std::vector<std::uint8_t>& scratch);

// The application's playback driver: graphic clocks first, then the Source
// render session; frames go to the Source monitor.
class MltSourceDriver final : public SourcePlaybackDriver {
public:
    explicit MltSourceDriver(platform::AppHandle* app) : app_(app) {}

    std::expected<SourcePull, std::string> pull(const std::string& media_path) override;
    std::expected<void, std::string> present(const mlt::timeline::BgraFrame& frame) override;
    std::expected<void, std::string> restart(const std::string& media_path, double seconds) override;

private:
    platform::AppHandle* app_;
};

}  // namespace tavik::commands::metal_preview::source
