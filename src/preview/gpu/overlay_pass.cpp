#include "preview/gpu/overlay_pass.hpp"

#include "preview/gpu/band_pool.hpp"

namespace tavik::preview::gpu {

std::optional<OverlayUniforms> overlay_uniforms(Size sequence, Size target, Viewer viewer, float layer_offset_x,
                                                float layer_offset_y) {
    const FitRect fit = fit_inside(sequence, target);  // the sequence inside the target
    const float lx = fit.x, ly = fit.y, sx = fit.width, sy = fit.height;
    OverlayUniforms u;
    u.scale_x = viewer.zoom * sx;
    u.scale_y = viewer.zoom * sy;
    if (!(u.scale_x > 0 && u.scale_y > 0)) return std::nullopt;
    u.offset_x = lx + sx * (viewer.pan_x + 0.5f - viewer.zoom / 2) + layer_offset_x * u.scale_x;
    u.offset_y = ly + sy * (viewer.pan_y + 0.5f - viewer.zoom / 2) + layer_offset_y * u.scale_y;
    return u;
}

Rgba overlay_fragment(const OverlayUniforms& u, const BgraView& layer, float tu, float tv) {
    const float cu = (tu - u.offset_x) / u.scale_x;
    const float cv = (tv - u.offset_y) / u.scale_y;
    if (!(cu >= 0 && cu <= 1 && cv >= 0 && cv <= 1)) return {};
    return sample_source(layer, cu, cv);
}

void draw_overlay(const OverlayUniforms& u, const BgraView& layer, BgraTarget target) {
    const BandPool::Band band = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t y = first; y < last; ++y) {
            const float tv = (static_cast<float>(y) + 0.5f) / static_cast<float>(target.height);
            for (std::uint32_t x = 0; x < target.width; ++x) {
                const float tu = (static_cast<float>(x) + 0.5f) / static_cast<float>(target.width);
                const Rgba o = overlay_fragment(u, layer, tu, tv);
                std::uint8_t* p = target.pixels + (static_cast<std::size_t>(y) * target.width + x) * 4;
                // One and one-minus-source-alpha on colour and alpha alike.
                const float keep = 1 - o.a;
                const float dst[4] = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
                p[2] = to_unorm8(o.r + dst[0] * keep);
                p[1] = to_unorm8(o.g + dst[1] * keep);
                p[0] = to_unorm8(o.b + dst[2] * keep);
                p[3] = to_unorm8(o.a + dst[3] * keep);
            }
        }
    };
    band_pool().run(target.height, band);
}

}  // namespace tavik::preview::gpu
