// The compare present of a monitor surface: the single-frame present's
// steps with two frames and the compare pass in place of the blit.

#include "preview/gpu/compare_pass.hpp"
#include "preview/tick_capture.hpp"
#include "preview/surface.hpp"

namespace tavik::preview {

std::expected<bool, MetalPreviewError> MonitorSurface::present_compare(const gpu::TextureView& left,
                                                                       const gpu::TextureView& right, float split,
                                                                       float viewer_zoom, float pan_x, float pan_y) {
    return present_drawn([&](gpu::Texture& target) {
        const std::uint32_t cw = right ? right->width : 0;
        const std::uint32_t ch = right ? right->height : 0;
        const gpu::CompareUniforms u =
            gpu::compare_uniforms(cw, ch, target.width, target.height, viewer_zoom, pan_x, pan_y, split);
        const auto view = [](const gpu::TextureView& t) {
            return t ? gpu::BgraView{t->bgra.data(), t->width, t->height} : gpu::BgraView{};
        };
        tick_capture::measure("present_submit", [&] {
            gpu::draw_compare(u, view(left), view(right), {target.bgra.data(), target.width, target.height});
        });
    });
}

}  // namespace tavik::preview
