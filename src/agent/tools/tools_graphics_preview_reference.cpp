#include "agent/tools/tools_graphics_preview_reference.hpp"

#include <cmath>
#include <memory>

#include "agent/tools/args_reading.hpp"
#include "agent/tools/tools.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "mlt_engine/source_spec.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {

namespace {

// The rate a reference's frames are counted at: its own when known.
double reference_rate(const types::MediaItem& item) {
    const double fps = item.media_info.fps;
    return std::isfinite(fps) && fps > 0 ? fps : 30.0;
}

}  // namespace

runtime::Task<Result<ReferenceSource>> reference_source(state::app::AppState& state, std::string text) {
    const std::string trimmed(executor::trim_args(text));
    std::vector<types::MediaItem> items;
    {
        auto reading = state.project.project.read();
        auto project = co_await std::move(reading);
        items = project->media_items;
    }
    auto resolved = tools::resolve_media_handle(items, trimmed);
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    if (state::compiler_convert_source::is_still_image(*resolved)) co_return ReferenceSource{resolved->file_path, true};
    if (resolved->media_info.width == 0 || resolved->media_info.height == 0) {
        co_return std::unexpected(
            TavikError(error_kind::AgentToolRejected{"reference " + trimmed + " is not a video or a still"}));
    }
    co_return ReferenceSource{resolved->file_path, false};
}

runtime::Task<std::optional<types::MediaItem>> reference_item(state::app::AppState& state, std::string path) {
    auto reading = state.project.project.read();
    auto project = co_await std::move(reading);
    for (const types::MediaItem& item : project->media_items) {
        if (item.file_path == path) co_return item;
    }
    co_return std::nullopt;
}

runtime::Task<std::optional<ReferenceSpan>> reference_span(state::app::AppState& state, std::string path) {
    auto finding = reference_item(state, std::move(path));
    std::optional<types::MediaItem> item = co_await std::move(finding);
    if (!item) co_return std::nullopt;
    ReferenceSpan span{item->media_info.duration, std::nullopt};
    if (std::isfinite(item->media_info.fps) && item->media_info.fps > 0) span.fps = item->media_info.fps;
    co_return span;
}

struct ReferenceStills::Graph {
    mlt::timeline::CompiledTimeline timeline;
    double rate = 30;
};

ReferenceStills::ReferenceStills(std::unique_ptr<Graph> graph) : graph_(std::move(graph)) {}
ReferenceStills::ReferenceStills(ReferenceStills&&) noexcept = default;
ReferenceStills& ReferenceStills::operator=(ReferenceStills&&) noexcept = default;
ReferenceStills::~ReferenceStills() = default;

std::expected<ReferenceStills, std::string> ReferenceStills::open(const mlt::MltRuntime& runtime,
                                                                 const types::MediaItem& item) {
    const double rate = reference_rate(item);
    auto spec = mlt_engine::build_source_timeline_spec_at_rate(item, rate);
    if (!spec) return std::unexpected(spec.error().to_string());
    auto timeline = mlt::timeline::CompiledTimeline::compile(runtime, *spec);
    if (!timeline) return std::unexpected(timeline.error().message());
    return ReferenceStills(std::make_unique<Graph>(Graph{std::move(*timeline), rate}));
}

std::expected<Picture, std::string> ReferenceStills::still(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return std::unexpected("no frame at that time");
    const double index = std::floor(seconds * graph_->rate + 0.000001);
    if (index > static_cast<double>(graph_->timeline.duration()) - 1) {
        return std::unexpected("the time lies past the last frame");
    }
    auto frame = graph_->timeline.render_bgra_frame(static_cast<std::uint32_t>(index));
    if (!frame) return std::unexpected(frame.error().message());
    auto rgba = thumbnail::bgra_frame_to_rgba({frame->bytes.bytes(), frame->width, frame->height, frame->stride});
    if (!rgba) return std::unexpected(rgba.error().to_string());
    return Picture{std::move(rgba->pixels), rgba->width, rgba->height};
}

}  // namespace tavik::commands::agent_tools::tools_graphics_preview
