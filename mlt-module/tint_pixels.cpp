#include "tint_pixels.hpp"

#include "code_formulas.hpp"
#include "kernel_args.hpp"

#include <algorithm>
#include <cmath>

namespace {

uint64_t luma16(uint64_t r, uint64_t g, uint64_t b) {
    return (19595u * r + 38470u * g + 7471u * b + 32768u) >> 16;
}

} // namespace

extern "C" {

int tavik_tint_validate(const tavik_tint_parameters* parameters) {
    if (parameters == nullptr) {
        return 1;
    }
    const double amount = parameters->amount;
    return (std::isfinite(amount) && amount >= 0.0 && amount <= 1.0) ? 0 : 1;
}

int tavik_tint_is_identity(const tavik_tint_parameters* parameters) {
    return tavik_tint_validate(parameters) == 0 && parameters->amount == 0.0;
}

int tavik_tint_rgba(uint8_t* pixels, int width, int height, int stride, const tavik_tint_parameters* parameters) {
    if (!tavik::module::rgba_args_ok(pixels, width, height, stride) || tavik_tint_validate(parameters) != 0) {
        return 1;
    }
    if (parameters->amount == 0.0) {
        return 0;
    }
    const double amount = parameters->amount;
    const double black[3] = {double(parameters->black_r), double(parameters->black_g), double(parameters->black_b)};
    const double white[3] = {double(parameters->white_r), double(parameters->white_g), double(parameters->white_b)};
    for (int y = 0; y < height; ++y) {
        double slope[3];
        for (int c = 0; c < 3; ++c) {
            slope[c] = tavik::module::codes::tint_slope(black[c], white[c]);
        }
        uint8_t* p = pixels + static_cast<int64_t>(stride) * y;
        for (int x = 0; x < width; ++x, p += 4) {
            const double luma = tavik::module::codes::luma8(p[0], p[1], p[2]);
            for (int c = 0; c < 3; ++c) {
                p[c] = tavik::module::codes::tint(p[c], luma, slope[c], black[c], amount);
            }
        }
    }
    return 0;
}

int tavik_tint_rgba64(uint16_t* pixels, int width, int height, int stride,
                      const tavik_tint_parameters* parameters) {
    if (!tavik::module::rgba64_args_ok(pixels, width, height, stride) || tavik_tint_validate(parameters) != 0) {
        return 1;
    }
    if (parameters->amount == 0.0) {
        return 0;
    }
    const double amount = parameters->amount;
    const double black[3] = {257.0 * parameters->black_r, 257.0 * parameters->black_g, 257.0 * parameters->black_b};
    const double white[3] = {257.0 * parameters->white_r, 257.0 * parameters->white_g, 257.0 * parameters->white_b};
    double slope[3];
    for (int c = 0; c < 3; ++c) {
        slope[c] = (white[c] - black[c]) / 65535.0;
    }
    for (int y = 0; y < height; ++y) {
        uint16_t* p = tavik::module::row64(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            const double luma = static_cast<double>(luma16(p[0], p[1], p[2]));
            for (int c = 0; c < 3; ++c) {
                const double mapped = std::trunc(std::clamp(black[c] + slope[c] * luma, 0.0, 65535.0));
                p[c] = static_cast<uint16_t>(amount * mapped + (1.0 - amount) * p[c]);
            }
        }
    }
    return 0;
}

} // extern "C"
