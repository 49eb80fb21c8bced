// The compare present of a monitor surface: the single-frame present's
// steps with two frames and the compare pass in place of the blit.

#include <fmt/format.h>

#include "preview/gpu/compare_pass.hpp"
#include "preview/scrub_diag.hpp"
#include "preview/surface.hpp"

namespace tavik::preview {

std::expected<bool, MetalPreviewError> MonitorSurface::present_compare(const gpu::TextureView& left,
                                                                       const gpu::TextureView& right, float split,
                                                                       float viewer_zoom, float pan_x, float pan_y) {
    const std::uint64_t generation = geometry_generation_.load();
    auto lock = scrub_diag::measure("present_lock", [&] { return std::unique_lock(present_lock_); });
    if (geometry_changing_.load() || geometry_generation_.load() != generation) return false;
    if (device_lost_->load(std::memory_order_acquire)) return std::unexpected(MetalPreviewError::device_lost());

    const double acquire_start = scrub_diag_clock_ms();
    std::string cause;
    auto drawable = scrub_diag::measure("drawable_acquire", [&] { return surface_->acquire(cause); });
    if (!drawable) return std::unexpected(MetalPreviewError::surface_texture(cause));
    const double acquire_ms = scrub_diag_clock_ms() - acquire_start;
    const double draw_start = scrub_diag_clock_ms();
    gpu::Texture& target = **drawable;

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

    if (auto done = finish(*drawable); !done) return std::unexpected(done.error());
    const double draw_ms = scrub_diag_clock_ms() - draw_start;
    if (scrub_diag_enabled() && acquire_ms + draw_ms > 30.0) {
        scrub_diag::write_diagnostic(
            fmt::format("slow_present acquire_ms={:.1f} draw_present_ms={:.1f}", acquire_ms, draw_ms));
    }
    return true;
}

}  // namespace tavik::preview
