#include "types/time.hpp"
#include "utils/json/value.hpp"

#include "utils/exact_fraction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <utility>

namespace tavik::types {

namespace {

namespace ef = utils::exact_fraction;
using ef::Int128;
using ef::Uint128;

constexpr std::int64_t kMaxNum = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinNum = std::numeric_limits<std::int64_t>::min();

[[noreturn]] void precondition_failed(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

Time saturated(bool negative) { return negative ? Time{kMinNum, 1} : Time{kMaxNum, 1}; }

Time make_time(Int128 p, Uint128 q) {
    const ef::Fraction f = ef::nearest(p, q);
    return Time{f.num, f.den};
}

// a.num * b.den ± b.num * a.den over a.den * b.den, all exact in 128 bits.
Time combine(const Time& a, const Time& b, int sign) {
    const Int128 p =
        static_cast<Int128>(a.num) * b.den + sign * (static_cast<Int128>(b.num) * a.den);
    const Uint128 q = static_cast<Uint128>(a.den) * b.den;
    // Only a hand-built time can have a den of 0 (readers refuse it). It
    // then behaves like its value as a double: ±infinity saturates and 0/0
    // is zero, the same as to_frames does with it.
    if (q == 0) return p == 0 ? Time{0, 1} : saturated(p < 0);
    return make_time(p, q);
}

}  // namespace

Time Time::from_rational(std::int64_t num, std::uint32_t den) {
    if (den == 0) precondition_failed("Time denominator must be > 0");
    return make_time(num, den);
}

Time Time::from_frames(std::int64_t frames, double fps) {
    if (!(fps > 0)) precondition_failed("fps must be > 0");
    if (frames == 0) return Time{0, 1};
    if (const auto rate = match_exact_rate(fps)) {
        return make_time(static_cast<Int128>(frames) * rate->c, rate->b);
    }
    const double ticks = (static_cast<double>(frames) / fps) * kFallbackTicksPerSecond;
    return make_time(ef::round_saturating(ticks), kFallbackTicksPerSecond);
}

std::int64_t Time::to_frames(double fps) const {
    const auto rate = match_exact_rate(fps);
    if (rate && den != 0) {
        const Int128 n = static_cast<Int128>(num) * rate->b;
        const Int128 g = static_cast<Int128>(den) * rate->c;
        const Int128 sign = n > 0 ? 1 : (n < 0 ? -1 : 0);
        const Int128 frames = (2 * n + sign * g) / (2 * g);
        if (frames > kMaxNum) return kMaxNum;
        if (frames < kMinNum) return kMinNum;
        return static_cast<std::int64_t>(frames);
    }
    return ef::round_saturating(fps * to_seconds());
}

Time operator+(const Time& a, const Time& b) { return combine(a, b, 1); }

Time operator-(const Time& a, const Time& b) { return combine(a, b, -1); }

std::string to_debug_string(const Time& t) {
    return "Time { num: " + std::to_string(t.num) + ", den: " + std::to_string(t.den) + " }";
}

std::ostream& operator<<(std::ostream& os, const Time& t) { return os << to_debug_string(t); }

}  // namespace tavik::types

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::Time);
