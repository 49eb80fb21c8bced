#include "utils/exact_fraction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tavik::utils::exact_fraction {

namespace {

constexpr std::uint32_t kMaxDen = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxNum = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinNum = std::numeric_limits<std::int64_t>::min();

Uint128 gcd(Uint128 a, Uint128 b) {
    while (b != 0) {
        const Uint128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

Uint128 magnitude(Int128 v) {
    return v < 0 ? Uint128(0) - static_cast<Uint128>(v) : static_cast<Uint128>(v);
}

Fraction saturated(bool negative) { return negative ? Fraction{kMinNum, 1} : Fraction{kMaxNum, 1}; }

// The best approximation of p/q (p, q > 0, already reduced) among fractions
// whose numerator is at most max_num and whose denominator is at most
// kMaxDen: the continued-fraction descent of the Stern-Brocot tree, stopped
// when the next step would leave those bounds. The last convergent and the
// largest admissible semiconvergent are neighbours that bracket p/q, and no
// fraction between them fits the bounds, so the closer of the two is the
// nearest representable value.
std::pair<Uint128, Uint128> best_approximation(Uint128 p, Uint128 q, Uint128 max_num) {
    Uint128 p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    Uint128 n = p, d = q;
    for (;;) {
        const Uint128 a = n / d;
        const Uint128 q2 = q0 + a * q1;
        const Uint128 p2 = p0 + a * p1;
        if (q2 > kMaxDen || p2 > max_num) break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        const Uint128 r = n - a * d;
        n = d;
        d = r;
        if (d == 0) return {p1, q1};  // exact after all
    }
    // q1 >= 1 here: the first step (a = floor(p/q) <= max_num, q2 = 1)
    // always fits, because the caller saturates values beyond max_num.
    Uint128 t = (kMaxDen - q0) / q1;
    if (p1 != 0) t = std::min(t, (max_num - p0) / p1);
    const Uint128 semi_p = p0 + t * p1;
    const Uint128 semi_q = q0 + t * q1;
    // |p/q - p1/q1| = d / (q * q1) and the two candidates are 1/(q1 * semi_q)
    // apart on either side of p/q, so p1/q1 is at least as close exactly when
    // 2 * d * semi_q <= q.
    if (2 * d * semi_q <= q) return {p1, q1};
    return {semi_p, semi_q};
}

}  // namespace

// Rounding is preferred to an error because the callers sit deep inside
// edits and readers that have no way to report one. For any time under 2^31
// seconds the result is less than 2^-32 s from the exact value, far below
// any frame.
Fraction nearest(Int128 p, Uint128 q) {
    if (p == 0) return Fraction{0, 1};
    const bool negative = p < 0;
    Uint128 mag = magnitude(p);
    const Uint128 g = gcd(mag, q);
    mag /= g;
    q /= g;
    // -2^63 is representable, +2^63 is not.
    const Uint128 max_num = negative ? Uint128(1) << 63 : static_cast<Uint128>(kMaxNum);
    if (q <= kMaxDen && mag <= max_num) {
        const Int128 signed_mag = static_cast<Int128>(mag);
        return Fraction{static_cast<std::int64_t>(negative ? -signed_mag : signed_mag),
                        static_cast<std::uint32_t>(q)};
    }
    if (mag / q >= max_num) return saturated(negative);  // beyond the numerator's range
    const auto [an, ad] = best_approximation(mag, q, max_num);
    const Int128 signed_an = static_cast<Int128>(an);
    if (an == 0) return Fraction{0, 1};
    return Fraction{static_cast<std::int64_t>(negative ? -signed_an : signed_an),
                    static_cast<std::uint32_t>(ad)};
}

std::int64_t round_saturating(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // 2^63 is exact as a double; anything at or beyond it saturates.
    if (r >= 9223372036854775808.0) return kMaxNum;
    if (r < -9223372036854775808.0) return kMinNum;
    return static_cast<std::int64_t>(r);
}

std::optional<ExactRate> match_exact_rate(double fps) {
    if (!std::isfinite(fps) || fps <= 0 || fps > 1000) return std::nullopt;
    for (const std::uint32_t c : {1u, 10u, 100u, 1000u, 1001u}) {
        const double b = std::round(fps * c);
        if (b > 0 && b <= kMaxDen && b / c == fps) {
            return ExactRate{static_cast<std::uint32_t>(b), c};
        }
    }
    return std::nullopt;
}

}  // namespace tavik::utils::exact_fraction
