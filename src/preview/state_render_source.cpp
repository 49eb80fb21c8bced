// Frames and solid colours on the Source monitor: pooled uploads drawn
// full-frame, with no overlay, grade or cache.

#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {
constexpr std::string_view kRenderSourceLogTarget = "tavik_app_lib::preview::state_render_source";
}

std::expected<void, MetalPreviewError> MetalPreviewState::render_source_bgra_frame(std::span<const std::uint8_t> bgra,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height) {
    if (pending_bounds_.pending.load()) return std::unexpected(MetalPreviewError::not_initialized());
    std::lock_guard lock(inner_mutex_);
    if (!inner_ || !inner_->source || !inner_->source->surface) {
        return std::unexpected(MetalPreviewError::not_initialized());
    }
    PresentFrameArgs args;
    args.source = inner_->gpu->upload_bgra_frame_pooled(bgra, width, height);
    args.source_size = {width, height};
    args.sequence_size = {width, height};
    auto presented =
        inner_->source->surface->present_frame_with_spatial_chrome(*inner_->gpu, args, std::nullopt, std::nullopt);
    if (!presented) return std::unexpected(presented.error());
    return {};
}

std::expected<void, MetalPreviewError> MetalPreviewState::render_source_solid_color(double red, double green,
                                                                                    double blue) {
    std::lock_guard lock(inner_mutex_);
    if (!inner_) {
        log::warn(kRenderSourceLogTarget, "metal_preview: render_source_solid_color called but not initialized");
        return {};
    }
    if (!inner_->source || !inner_->source->surface) {
        log::warn(kRenderSourceLogTarget, "metal_preview: render_source_solid_color called but source monitor not initialized");
        return {};
    }
    auto confirmed = inner_->source->surface->render_solid_color_confirmed(*inner_->gpu, red, green, blue);
    if (!confirmed) return std::unexpected(confirmed.error());
    return {};
}

}  // namespace tavik::preview
