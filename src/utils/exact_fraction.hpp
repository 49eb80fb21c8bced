#pragma once
// Never-wrapping steps of exact rational time, shared by the application's
// `Time` and the timeline language's time values: both keep a signed 64-bit
// numerator over an unsigned 32-bit denominator and must agree bit for bit on
// rounding, saturation and the recognised exact frame rates.

#include <cstdint>
#include <optional>

namespace tavik::utils::exact_fraction {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 Uint128;

struct Fraction {
    std::int64_t num = 0;
    std::uint32_t den = 1;
};

// p/q (q > 0) reduced, or the nearest representable fraction when the reduced
// one does not fit: a numerator beyond the 64-bit range saturates, a
// denominator beyond 32 bits takes the closest fraction that fits. Zero is
// 0/1; the sign never changes.
Fraction nearest(Int128 p, Uint128 q);

// Nearest integer, halves away from zero, clamped to the 64-bit range; NaN
// is 0.
std::int64_t round_saturating(double v);

// A frame rate given as a double, recognised as the exact fraction b/c with
// c one of 1, 10, 100, 1000, 1001 (tried in this order, so 29.97 is
// 2997/100 while the double 30000/1001 stays 30000/1001). Only finite rates
// in (0, 1000] are matched.
struct ExactRate {
    std::uint32_t b = 0;
    std::uint32_t c = 1;
    friend bool operator==(const ExactRate&, const ExactRate&) = default;
};
std::optional<ExactRate> match_exact_rate(double fps);

// Ticks per second of times made from floating-point seconds or from a rate
// without an exact form.
inline constexpr std::uint32_t kTicksPerSecond = 300300;

}  // namespace tavik::utils::exact_fraction
