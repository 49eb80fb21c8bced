// The compare paint's present step: the frames with and without effects
// split side by side on the Program monitor.

#include "preview/metal_preview_state.hpp"

namespace tavik::preview {

std::expected<bool, MetalPreviewError> MetalPreviewState::present_compare(const BgraFrameRef& left,
                                                                          const BgraFrameRef& right, float split) {
    const ViewerViewport viewport = viewer_viewport();
    std::lock_guard lock(inner_mutex_);
    if (!inner_ || !inner_->program.surface) return false;
    MetalPreviewInner& inner = *inner_;
    if (auto set = inner.program.view.set_display_color_space(right.color_space); !set) {
        return std::unexpected(set.error());
    }
    const gpu::TextureView left_view = inner.gpu->upload_bgra_frame(left.bgra, left.width, left.height);
    const gpu::TextureView right_view = inner.gpu->upload_bgra_frame(right.bgra, right.width, right.height);
    return inner.program.surface->present_compare(left_view, right_view, split, viewport.zoom, viewport.pan_x,
                                                  viewport.pan_y);
}

}  // namespace tavik::preview
