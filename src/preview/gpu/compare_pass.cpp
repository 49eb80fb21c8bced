#include "preview/gpu/compare_pass.hpp"

#include <algorithm>
#include <cmath>

#include "preview/gpu/band_pool.hpp"

namespace tavik::preview::gpu {

CompareUniforms compare_uniforms(std::uint32_t cw, std::uint32_t ch, std::uint32_t tw, std::uint32_t th, float zoom,
                                 float pan_x, float pan_y, float split) {
    CompareUniforms u;
    if (cw != 0 && ch != 0 && tw != 0 && th != 0) {
        const float a = static_cast<float>(cw) / static_cast<float>(ch);
        const float t = static_cast<float>(tw) / static_cast<float>(th);
        if (a > t) {
            u.scale_x = 1;
            u.scale_y = t / a;
            u.offset_x = 0;
            u.offset_y = (1 - u.scale_y) / 2;
        } else {
            u.scale_x = a / t;
            u.scale_y = 1;
            u.offset_x = (1 - u.scale_x) / 2;
            u.offset_y = 0;
        }
    }
    const float cx = pan_x + 0.5f;
    const float cy = pan_y + 0.5f;
    u.offset_x += (cx - zoom / 2) * u.scale_x;
    u.offset_y += (cy - zoom / 2) * u.scale_y;
    u.scale_x *= zoom;
    u.scale_y *= zoom;
    u.split_x = std::isnan(split) ? 0.0f : std::clamp(split, 0.0f, 1.0f);
    u.inv_target_width = tw == 0 ? 0.0f : 1.0f / static_cast<float>(tw);
    u.divider_half_px = 1;
    return u;
}

Rgba compare_fragment(const CompareUniforms& u, const BgraView& left, const BgraView& right, float tu, float tv) {
    const float cu = (tu - u.offset_x) / u.scale_x;
    const float cv = (tv - u.offset_y) / u.scale_y;
    if (!(cu >= 0 && cu <= 1 && cv >= 0 && cv <= 1)) return u.outside_color;
    // The split stays inside the visible picture when zoomed or panned.
    const float visible_left = std::max(0.0f, u.offset_x);
    const float visible_right = std::min(1.0f, u.offset_x + u.scale_x);
    const float split = visible_left + (visible_right - visible_left) * u.split_x;
    if (u.split_x > 0 && u.split_x < 1 && std::abs(tu - split) < u.inv_target_width * u.divider_half_px) {
        return {1, 1, 1, 1};
    }
    return tu >= split ? sample_source(right, cu, cv) : sample_source(left, cu, cv);
}

void draw_compare(const CompareUniforms& u, const BgraView& left, const BgraView& right, BgraTarget target) {
    const BandPool::Band band = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t y = first; y < last; ++y) {
            const float tv = (static_cast<float>(y) + 0.5f) / static_cast<float>(target.height);
            for (std::uint32_t x = 0; x < target.width; ++x) {
                const float tu = (static_cast<float>(x) + 0.5f) / static_cast<float>(target.width);
                const Rgba c = compare_fragment(u, left, right, tu, tv);
                std::uint8_t* p = target.pixels + (static_cast<std::size_t>(y) * target.width + x) * 4;
                p[0] = to_unorm8(c.b);
                p[1] = to_unorm8(c.g);
                p[2] = to_unorm8(c.r);
                p[3] = to_unorm8(c.a);
            }
        }
    };
    band_pool().run(target.height, band);
}

}  // namespace tavik::preview::gpu
