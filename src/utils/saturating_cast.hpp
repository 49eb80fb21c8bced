#pragma once
// Floating point to integer without undefined behaviour: a plain cast of a
// NaN or of a value outside the target's range is undefined in C++, and
// values read from outside text (caption tags, files) can be either.
//
//   truncate_saturating<std::int32_t>(3.9)   == 3
//   truncate_saturating<std::int32_t>(-1e20) == INT32_MIN
//   truncate_saturating<std::uint8_t>(-0.5)  == 0
//   truncate_saturating<std::int32_t>(NAN)   == 0
//   narrow_saturating(1e300)                 == FLT_MAX

#include <cmath>
#include <concepts>
#include <limits>

namespace tavik::utils {

// Toward zero, limited to the range of I; NaN gives 0.
template <std::integral I>
constexpr I truncate_saturating(double value) {
    using Limits = std::numeric_limits<I>;
    // 2^digits is one past the largest value and exact as a double for every
    // integer type up to 64 bits.
    const double past_max = std::ldexp(1.0, Limits::digits);
    if (std::isnan(value)) return 0;
    if (value >= past_max) return Limits::max();
    if constexpr (Limits::is_signed) {
        if (value <= -past_max) return Limits::min();
    } else {
        if (value <= -1.0) return 0;
    }
    return static_cast<I>(value);
}

// To single precision, beyond its range held at the largest finite value
// of that sign rather than becoming an infinity no record could be written
// with; NaN stays NaN.
constexpr float narrow_saturating(double value) {
    constexpr double max = std::numeric_limits<float>::max();
    if (value > max) return std::numeric_limits<float>::max();
    if (value < -max) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

}  // namespace tavik::utils
