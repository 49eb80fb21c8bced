#pragma once
// Which HTML graphics and captions are drawn over the program monitor at a
// time, and their rendered frames. The HTML engine host is the overlay's
// source and installs the placements and captions providers; the program
// renderers ask `resolve` once per painted frame. It also asks the source to
// open and warm the documents that come up soon, and carries the live
// caption drag so the dragged caption is drawn where it is dragged.
//
//   switch (overlay.resolve(true, t).kind) { Clear: no overlay; Show: layers; Hold: keep the screen, fail the paint }

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/graphic_edit_written_hook.hpp"
#include "html_engine/caption_page.hpp"
#include "html_engine/graphics_placement.hpp"
#include "types/caption/cue.hpp"
#include "utils/uuid.hpp"

namespace tavik::preview {

using html_engine::GraphicsPlacement;
using CaptionFrameRequest = html_engine::captions::CaptionFrameRequest;

// One rendered frame of an overlay, immutable and shared: recognised by its
// identity, so handing back the same frame costs no upload.
struct OverlayFrame {
    std::vector<std::uint8_t> pixels;  // premultiplied BGRA, rows of `width`
    double time = 0;                   // the local time it was rendered for
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct OverlayLayer {
    std::shared_ptr<const OverlayFrame> frame;
    float drag_dx = 0;
    float drag_dy = 0;
    friend bool operator==(const OverlayLayer&, const OverlayLayer&) = default;
};

struct OverlayDecision {
    enum class Kind { Clear, Show, Hold };
    Kind kind = Kind::Clear;
    std::vector<OverlayLayer> layers;  // bottom first; Show only
};

struct CaptionDrag {
    types::caption::CaptionCue cue;
    float dx = 0;
    float dy = 0;
};

struct ShownCaptions {
    std::optional<CaptionFrameRequest> primary;
    std::optional<CaptionFrameRequest> dragged;
    bool release_drag = false;
};

// The HTML engine host's side of the overlay.
class ProgramOverlaySource {
public:
    virtual ~ProgramOverlaySource() = default;
    virtual std::shared_ptr<const OverlayFrame> frame_at(const std::string& path, const std::optional<std::string>& key,
                                                         double local_time) = 0;
    virtual void prepare(const std::vector<std::string>& paths) = 0;
    virtual void warm_entries(const std::vector<GraphicsPlacement>& placements, std::optional<double> step) = 0;
    virtual bool prepare_start(const std::vector<std::pair<GraphicsPlacement, double>>& layers, double value) = 0;
    virtual void invalidate(const std::string& path) = 0;
    virtual bool rewrite_in_place(const std::string& path, const graphic_edit::LiveRewrite& rewrite) = 0;
    virtual std::shared_ptr<const OverlayFrame> caption_frame(const CaptionFrameRequest& request) = 0;
};

using PlacementsProvider = std::function<std::optional<std::vector<GraphicsPlacement>>(const utils::Uuid& sequence)>;
// None: busy (the foreground session could not be entered at once).
using CaptionsProvider =
    std::function<std::optional<ShownCaptions>(const utils::Uuid& sequence, double t, const CaptionDrag* drag)>;

class ProgramOverlay {
public:
    struct Nearby {
        std::optional<std::int64_t> step_us;
        std::vector<std::string> candidates;
        std::vector<GraphicsPlacement> upcoming;
        friend bool operator==(const Nearby&, const Nearby&) = default;
    };
    struct OnScreen {
        enum class Kind { Forgotten, Nothing, Layers };
        Kind kind = Kind::Forgotten;
        std::vector<OverlayLayer> layers;
    };

    void set_source(std::shared_ptr<ProgramOverlaySource> source);
    void set_program_sequence(const utils::Uuid& sequence);
    std::optional<utils::Uuid> program_sequence() const;
    void set_placements_provider(PlacementsProvider provider);
    void set_captions_provider(CaptionsProvider provider);
    std::optional<CaptionDrag> caption_drag() const;
    void set_caption_drag(std::optional<CaptionDrag> drag);
    void forget_on_screen();
    void remember(OnScreen on_screen);
    void rewritten(const std::string& path, const std::optional<graphic_edit::LiveRewrite>& rewrite);

    void refresh_placements();
    bool prepare_start(double start_time, double value);
    OverlayDecision resolve(bool refresh, double t);

private:
    std::shared_ptr<ProgramOverlaySource> source() const;

    mutable std::mutex source_mutex_;
    std::shared_ptr<ProgramOverlaySource> source_;
    mutable std::mutex program_sequence_mutex_;
    std::optional<utils::Uuid> program_sequence_;
    mutable std::mutex placements_provider_mutex_;
    std::shared_ptr<const PlacementsProvider> placements_provider_;
    mutable std::mutex placements_mutex_;
    std::vector<GraphicsPlacement> placements_;
    mutable std::mutex last_time_mutex_;
    std::optional<double> last_time_;
    mutable std::mutex nearby_mutex_;
    Nearby nearby_;
    mutable std::mutex captions_provider_mutex_;
    std::shared_ptr<const CaptionsProvider> captions_provider_;
    mutable std::mutex captions_shown_mutex_;
    bool captions_shown_ = false;
    mutable std::mutex caption_drag_mutex_;
    std::optional<CaptionDrag> caption_drag_;
    mutable std::mutex on_screen_mutex_;
    OnScreen on_screen_;
};

// TAVIK_HTML_PREPARE_HORIZON_ONLY is exactly "1"; read once.
bool horizon_only();
bool horizon_only_value(const char* value);

// Documents to open soon: at most two paths.
std::vector<std::string> opening_candidates(const std::vector<GraphicsPlacement>& placements,
                                            std::optional<double> last, bool include_active,
                                            bool horizon_only_on);
// Graphics entering within the horizon of t, one per document, at most two.
std::vector<GraphicsPlacement> entering_soon(const std::vector<GraphicsPlacement>& placements, double t,
                                             bool horizon_only_on);
// Frames of the active layers in layer order; none when one is missing.
std::optional<std::vector<std::shared_ptr<const OverlayFrame>>> fetch_layers(
    ProgramOverlaySource& source, const std::vector<std::pair<GraphicsPlacement, double>>& layers);

}  // namespace tavik::preview
