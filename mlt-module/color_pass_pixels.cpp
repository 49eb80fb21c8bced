#include "color_pass_pixels.hpp"

#include "kernel_args.hpp"

#include <algorithm>
#include <cmath>

namespace {

template <typename Code>
bool hue_within(const Code* p, double target, double limit) {
    const double r = p[0], g = p[1], b = p[2];
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    if (high == low) {
        return false; // grey has no hue to match
    }
    const double delta = high - low;
    double h;
    if (high == r) {
        h = (g - b) / delta;
        if (h < 0.0) {
            h += 6.0;
        }
    } else if (high == g) {
        h = (b - r) / delta + 2.0;
    } else {
        h = (r - g) / delta + 4.0;
    }
    double d = std::fabs(60.0 * h - target);
    if (d > 180.0) {
        d = 360.0 - d;
    }
    return d <= limit;
}

template <typename Code>
void pass_row(Code* p, int width, const tavik_color_pass_parameters& block) {
    const double limit = block.tolerance * 1.8;
    for (int x = 0; x < width; ++x, p += 4) {
        if (!hue_within(p, block.target_hue, limit)) {
            const uint32_t luma = (19595u * p[0] + 38470u * p[1] + 7471u * p[2] + 32768u) >> 16;
            p[0] = p[1] = p[2] = static_cast<Code>(luma);
        }
    }
}

} // namespace

extern "C" {

int tavik_color_pass_validate(const tavik_color_pass_parameters* block) {
    if (block == nullptr) {
        return 1;
    }
    const bool ok = std::isfinite(block->target_hue) && block->target_hue >= 0.0 && block->target_hue <= 360.0 &&
                    std::isfinite(block->tolerance) && block->tolerance >= 0.0 && block->tolerance <= 100.0;
    return ok ? 0 : 1;
}

int tavik_color_pass_is_identity(const tavik_color_pass_parameters* block) {
    return tavik_color_pass_validate(block) == 0 && block->tolerance == 100.0;
}

int tavik_color_pass_rgba(uint8_t* image, int width, int height, int stride, const tavik_color_pass_parameters* block) {
    if (!tavik::module::rgba_args_ok(image, width, height, stride) || tavik_color_pass_validate(block) != 0) {
        return 1;
    }
    if (tavik_color_pass_is_identity(block)) {
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        pass_row(image + static_cast<int64_t>(stride) * y, width, *block);
    }
    return 0;
}

int tavik_color_pass_rgba64(uint16_t* image, int width, int height, int stride,
                            const tavik_color_pass_parameters* block) {
    if (!tavik::module::rgba64_args_ok(image, width, height, stride) || tavik_color_pass_validate(block) != 0) {
        return 1;
    }
    if (tavik_color_pass_is_identity(block)) {
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        pass_row(tavik::module::row64(image, stride, y), width, *block);
    }
    return 0;
}

} // extern "C"
