#include "preview/monitors/compare/paint.hpp"

#include <string>
#include <utility>
#include <variant>

#include "preview/monitors/compare/compare_support.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_paint.hpp"
#include "preview/scheduler_types.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::compare {

namespace {

preview::BgraFrameRef frame_ref(const mlt::timeline::BgraFrame& frame) {
    return {frame.bytes.bytes(), frame.width, frame.height,
            static_cast<preview::DisplayColorSpace>(frame.display_color_space)};
}

}  // namespace

std::optional<CompareTicket> submit_compare(preview::MetalPreviewState& preview, const CompareDescriptor& described) {
    preview::PreviewScheduler& scheduler = preview.scheduler();
    const preview::PreviewMode mode = scheduler.current_mode();
    preview::PaintRequest request;
    request.descriptor = described.right;
    // The compare key stands for the pair at this split; a Scrub- or
    // Playback-class request is never dropped as a duplicate, so every
    // accepted compare request renders and paints anew.
    request.descriptor.content_hash = described.compare_key;
    request.mode = mode.is_playback() ? preview::PreviewMode::playback(mode.rate) : preview::PreviewMode::scrub();
    preview::SubmitOutcome outcome = scheduler.submit(std::move(request));
    if (!outcome.accepted()) return std::nullopt;
    return CompareTicket{outcome.generation, described.compare_key, std::move(outcome.cancel)};
}

Result<bool> paint_mlt_compare(preview::MetalPreviewState& preview, std::uint64_t generation,
                               std::uint64_t compare_key, const CompareFrames& frames, float split) {
    if (!frames.left || !frames.right) return false;
    const mlt::timeline::BgraFrame& left = *frames.left;
    const mlt::timeline::BgraFrame& right = *frames.right;
    if (left.width != right.width || left.height != right.height) {
        return std::unexpected(playback_error("MLT compare frame dimensions diverged"));
    }
    if (left.display_color_space != right.display_color_space) {
        return std::unexpected(playback_error("MLT compare display color spaces diverged"));
    }
    const preview::BgraFrameRef left_ref = frame_ref(left);
    const preview::BgraFrameRef right_ref = frame_ref(right);
    auto present = [&]() -> std::expected<std::optional<std::monostate>, preview::MetalPreviewError> {
        auto shown = preview.present_compare(left_ref, right_ref, split);
        if (!shown) return std::unexpected(shown.error());
        if (!*shown) return std::optional<std::monostate>();
        return std::optional<std::monostate>(std::in_place);
    };
    auto painted = preview::paint_if_latest_optional(
        preview.scheduler(), generation, compare_key, [] { return true; }, present);
    if (!painted) return std::unexpected(playback_error("MLT compare present failed: " + painted.error().to_string()));
    return painted->has_value();
}

}  // namespace tavik::commands::metal_preview::compare
