// The 8-bit posterize and tint formulas on one channel code, header-only so
// that the application's interactive preview draws exactly what these
// filters render once the frame settles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tavik::module::codes {

// levels in 2..256.
inline std::uint8_t posterize(std::uint32_t code, int levels) {
    const std::uint32_t n = static_cast<std::uint32_t>(levels - 1);
    return static_cast<std::uint8_t>((n / 2 + (code * n + 127) / 255 * 255) / n);
}

// The weights sum to 65536, so the luma of full-scale codes is full scale.
inline std::uint32_t luma8(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (19595u * r + 38470u * g + 7471u * b + 32768u) >> 16;
}

// Per channel: the gradient's slope from the black to the white point code,
// rounded to millionths.
inline double tint_slope(double black, double white) {
    return std::round((white - black) / 255.0 * 1000000.0) / 1000000.0;
}

// The code mapped onto the gradient by the pixel's luma, mixed by amount.
inline std::uint8_t tint(std::uint32_t code, double luma, double slope, double black, double amount) {
    const double mapped = std::clamp(std::trunc(slope * luma + black), 0.0, 255.0);
    return static_cast<std::uint8_t>((1.0 - amount) * code + amount * mapped);
}

}  // namespace tavik::module::codes
