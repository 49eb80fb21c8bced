#include "preview/text_raster/shadow.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "utils/saturating_cast.hpp"

namespace tavik::preview::text_raster {

namespace {

// Offsets move whole pixels, half away from zero, as the effect painter's
// shadows do.
std::int64_t whole_pixels(float offset) {
    return utils::truncate_saturating<std::int64_t>(std::round(double(offset)));
}

// Three box passes of a moving average approximate the Gaussian.
void blur_plane(std::vector<std::uint8_t>& plane, std::uint32_t width, std::uint32_t height, double sigma) {
    if (!(sigma > 0)) return;
    sigma = std::min(sigma, 100.0);
    const int radius = std::max(1, int(std::lround(sigma)));
    std::vector<std::uint32_t> sums;
    std::vector<std::uint8_t> line;
    const auto pass = [&](std::size_t count, std::size_t length, auto index) {
        sums.assign(length + 1, 0);
        line.resize(length);
        for (std::size_t n = 0; n < count; ++n) {
            for (std::size_t i = 0; i < length; ++i) sums[i + 1] = sums[i] + plane[index(n, i)];
            for (std::size_t i = 0; i < length; ++i) {
                const std::size_t lo = i >= std::size_t(radius) ? i - std::size_t(radius) : 0;
                const std::size_t hi = std::min(length, i + std::size_t(radius) + 1);
                line[i] = std::uint8_t((sums[hi] - sums[lo]) / std::uint32_t(2 * radius + 1));
            }
            for (std::size_t i = 0; i < length; ++i) plane[index(n, i)] = line[i];
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(height, width, [&](std::size_t y, std::size_t x) { return y * width + x; });
        pass(width, height, [&](std::size_t x, std::size_t y) { return y * width + x; });
    }
}

}  // namespace

void cast_shadow(std::uint8_t* target, const std::uint8_t* drawn, std::uint32_t width, std::uint32_t height,
                 const TextShadowSpec& shadow) {
    const std::int64_t dx = whole_pixels(shadow.offset_x);
    const std::int64_t dy = -whole_pixels(shadow.offset_y);  // rows grow downwards
    std::vector<std::uint8_t> plane(std::size_t(width) * height, 0);
    for (std::int64_t y = 0; y < std::int64_t(height); ++y) {
        const std::int64_t to_y = y + dy;
        if (to_y < 0 || to_y >= std::int64_t(height)) continue;
        for (std::int64_t x = 0; x < std::int64_t(width); ++x) {
            const std::int64_t to_x = x + dx;
            if (to_x < 0 || to_x >= std::int64_t(width)) continue;
            plane[std::size_t(to_y) * width + std::size_t(to_x)] = drawn[(std::size_t(y) * width + std::size_t(x)) * 4 + 3];
        }
    }
    blur_plane(plane, width, height, double(shadow.blur) / 2);
    const auto clamp01 = [](float v) { return std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f); };
    const float alpha = clamp01(shadow.color.alpha);
    const float lanes[4] = {clamp01(shadow.color.blue), clamp01(shadow.color.green), clamp01(shadow.color.red), 1};
    for (std::size_t i = 0; i < plane.size(); ++i) {
        const float f = alpha * float(plane[i]) / 255.0f;
        if (!(f > 0)) continue;
        for (int lane = 0; lane < 4; ++lane) {
            std::uint8_t& byte = target[i * 4 + std::size_t(lane)];
            byte = std::uint8_t(std::clamp(std::round(lanes[lane] * f * 255.0f + float(byte) * (1 - f)), 0.0f, 255.0f));
        }
    }
}

}  // namespace tavik::preview::text_raster
