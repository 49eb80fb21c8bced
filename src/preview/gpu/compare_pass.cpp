#include "preview/gpu/compare_pass.hpp"

#include <algorithm>
#include <cmath>

#include "preview/gpu/band_pool.hpp"

namespace tavik::preview::gpu {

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
