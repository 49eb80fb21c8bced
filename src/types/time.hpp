#pragma once
// Exact timeline time: a fraction of seconds. Clip boundaries, durations and
// frame conversions go through it so that cutting on a 29.97 or 23.976
// timeline never accumulates floating-point drift.
//
//   Time t = Time::from_frames(3, 29.97);   // 100/999
//   std::int64_t f = t.to_frames(29.97);     // 3
//   json::to_text(t);                        // {"num":100,"den":999}

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "utils/exact_fraction.hpp"
#include "utils/json/json.hpp"

namespace tavik::types {

struct Time {
    std::int64_t num = 0;  // carries the sign
    std::uint32_t den = 1;

    // The reduced fraction num/den. A den of 0 is a programming error and
    // stops the process ("Time denominator must be > 0").
    static Time from_rational(std::int64_t num, std::uint32_t den);

    // The instant at which frame `frames` begins at `fps`; exact when the
    // rate is one of the exact rates (see ExactRate). fps must be > 0 (NaN
    // fails): a broken precondition stops the process ("fps must be > 0").
    static Time from_frames(std::int64_t frames, double fps);

    // The frame nearest to this time at `fps`, halves away from zero. Never
    // fails on the rate: 0, negative and NaN rates take the double path (0
    // and NaN give frame 0). Saturates at the 64-bit range.
    std::int64_t to_frames(double fps) const;

    double to_seconds() const { return static_cast<double>(num) / static_cast<double>(den); }

    // Exact and reduced when the result is representable. Otherwise the
    // nearest representable time: a numerator in 64 bits and a denominator
    // of at most 2^32 - 1 (see time.cpp for why).
    friend Time operator+(const Time& a, const Time& b);
    friend Time operator-(const Time& a, const Time& b);

    // Field by field: a stored unreduced 2/4 differs from 1/2, so records
    // that hold times compare as stored. Operations return reduced times,
    // and between reduced times this is equality of value.
    friend bool operator==(const Time&, const Time&) = default;

    // By exact value, so that frame n of a 29.97 timeline is told from frame
    // n + 1 where their doubles are one and the same (long timelines, large
    // frame numbers). num * den needs at most 96 bits, so the cross products
    // never wrap. Weak, not strong, because 2/4 and 1/2 are equivalent here
    // while == tells them apart.
    //
    // A den of 0 can only be built by hand (readers refuse it); such a time
    // orders like its value as a double, ±infinity, except that 0/0 is zero
    // (as operator+ and to_frames take it), so the order stays total.
    friend constexpr std::weak_ordering operator<=>(const Time& a, const Time& b) {
        using utils::exact_fraction::Int128;
        if (a.den == 0 || b.den == 0) [[unlikely]] {
            // -1 for -infinity, +1 for +infinity, 0 for a finite time or 0/0.
            const auto infinity = [](const Time& t) {
                return t.den != 0 ? 0 : int{t.num > 0} - int{t.num < 0};
            };
            if (infinity(a) != 0 || infinity(b) != 0) return infinity(a) <=> infinity(b);
            // A finite time against 0/0, or two 0/0: only the signs matter.
            return (a.den == 0 ? 0 : a.num) <=> (b.den == 0 ? 0 : b.num);
        }
        return static_cast<Int128>(a.num) * b.den <=> static_cast<Int128>(b.num) * a.den;
    }
};

// "Time { num: 1, den: 30 }"
std::string to_debug_string(const Time& t);
std::ostream& operator<<(std::ostream& os, const Time& t);

// Exact frame rates and the fallback tick grid (see utils/exact_fraction.hpp).
using utils::exact_fraction::ExactRate;
using utils::exact_fraction::match_exact_rate;
inline constexpr std::uint32_t kFallbackTicksPerSecond = utils::exact_fraction::kTicksPerSecond;

}  // namespace tavik::types

// {"num":1,"den":30}; also read from [1,30]. A read value is kept as stored
// (2/4 stays 2/4) except that a den of 0 is refused: it would divide by zero
// later. Writing a den of 0 is refused as well, so no file carries a time
// that cannot be read back.
template <>
struct tavik::json::Codec<tavik::types::Time> : tavik::json::Record<tavik::types::Time, "Time"> {
    using Time = tavik::types::Time;
    static constexpr auto fields = std::tuple{field<"num">(&Time::num), field<"den">(&Time::den)};

    static std::optional<Error> check(const Time& t) {
        if (t.den == 0) return Error(std::string(kZeroDenominator));
        return std::nullopt;
    }
    template <class W>
    static bool write(W& w, const Time& t) {
        if (t.den == 0) return w.fail(Error(std::string(kZeroDenominator)));
        return Record::write(w, t);
    }

    static constexpr std::string_view kZeroDenominator = "Time denominator must be > 0";
};

// Compiled once, in time.cpp.
TAVIK_JSON_EXTERN(tavik::types::Time);
