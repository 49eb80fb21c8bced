#include "taviklang/interchange/xmeml/frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/saturating_cast.hpp"

namespace taviklang::interchange::xmeml {

namespace ef = tavik::utils::exact_fraction;
using ef::Int128;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t saturate(Int128 v) {
    if (v > kMax) return kMax;
    if (v < kMin) return kMin;
    return static_cast<std::int64_t>(v);
}

// p / q (q > 0) to the nearest integer, halves away from zero. The callers
// keep |p| below 2^120, so 2|p| + q cannot wrap.
Int128 round_div(Int128 p, Int128 q) {
    const bool negative = p < 0;
    const Int128 mag = negative ? -p : p;
    const Int128 r = (2 * mag + q) / (2 * q);
    return negative ? -r : r;
}

// The exact fraction t × rate rounded, when the rate has one.
std::optional<std::int64_t> exact_frames(Int128 num, Int128 den, double rate) {
    const auto r = exact_rate(rate);
    if (!r) return std::nullopt;
    // |num| < 2^97, den < 2^64, b ≤ 2^20, c ≤ 1001: both products fit.
    return saturate(round_div(num * r->b, den * r->c));
}

}  // namespace

std::int64_t round_frames(double value) { return ef::round_saturating(value); }

std::optional<ef::ExactRate> exact_rate(double fps) {
    if (const auto exact = ef::match_exact_rate(fps)) return exact;
    // Whole rates up to 2^20, so that every product below stays in 128 bits.
    if (fps >= 1 && fps <= 1048576.0 && std::floor(fps) == fps) {
        return ef::ExactRate{static_cast<std::uint32_t>(fps), 1};
    }
    return std::nullopt;
}

double xmeml_fps(double timebase, bool ntsc) { return ntsc ? timebase * 1000.0 / 1001.0 : timebase; }

std::int64_t frames_at(const ast::Duration& d, double rate) {
    if (d.timecode && std::abs(d.timecode->fps - rate) < 0.01) {
        const ast::Timecode& tc = *d.timecode;
        const Int128 whole_rate = ef::round_saturating(tc.fps);
        const Int128 secs = static_cast<Int128>(tc.hours) * 3600 + static_cast<Int128>(tc.minutes) * 60 + tc.secs;
        return saturate(whole_rate * secs + tc.frames);
    }
    if (const auto exact = exact_frames(d.time.num, d.time.den, rate)) return *exact;
    return ef::round_saturating(rate * d.time.to_seconds());
}

std::int64_t frames_between(const ast::Time& a, const ast::Time& b, double rate) {
    const Int128 num = static_cast<Int128>(b.num) * a.den - static_cast<Int128>(a.num) * b.den;
    if (num <= 0) return 0;
    const Int128 den = static_cast<Int128>(a.den) * b.den;
    if (const auto exact = exact_frames(num, den, rate)) return *exact;
    return std::max<std::int64_t>(ef::round_saturating(rate * (static_cast<double>(num) / static_cast<double>(den))), 0);
}

std::int64_t convert_frames(std::int64_t frames, double from, double to) {
    if (frames <= 0 || !(from > 0)) return 0;
    const auto f = exact_rate(from);
    const auto t = exact_rate(to);
    if (f && t) {
        // frames / (fb / fc) × (tb / tc)
        return saturate(round_div(static_cast<Int128>(frames) * f->c * t->b, static_cast<Int128>(f->b) * t->c));
    }
    return std::max<std::int64_t>(ef::round_saturating(static_cast<double>(frames) / from * to), 0);
}

ast::Duration frames_to_duration(std::int64_t frames, double rate) {
    // NaN fails every comparison: it counts as no rate.
    if (frames < 1 || !(rate > 0) || !std::isfinite(rate)) return ast::Duration::from_rational(0, 1);
    const std::int64_t n = ef::round_saturating(rate);
    ast::Duration d;
    if (n != 0) {
        // The notation: the frame count read as timecode at the whole rate,
        // which is how the file's own readers show it. In 128 bits: a huge
        // rate saturates n at the 64-bit limit, and n × 3600 must not wrap.
        const Int128 wide_n = n;
        Int128 r = frames;
        const Int128 hours = r / (wide_n * 3600);
        r %= wide_n * 3600;
        const Int128 minutes = r / (wide_n * 60);
        r %= wide_n * 60;
        const Int128 secs = r / wide_n;
        const Int128 frame = r % wide_n;
        d.timecode = ast::Timecode{tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(hours)),
                                   tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(minutes)),
                                   tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(secs)),
                                   tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(frame)), rate};
    }
    // The time itself is frames / rate, never the timecode's reading: at
    // 24000/1001 that reading runs a frame short every 41.7 seconds.
    if (const auto exact = exact_rate(rate)) {
        const ef::Fraction f = ef::nearest(static_cast<Int128>(frames) * exact->c, exact->b);
        d.time = ast::Time{f.num, f.den};
        return d;
    }
    constexpr std::int64_t kTicks = ast::kTicksPerSecond;
    const std::int64_t ticks = ef::round_saturating(static_cast<double>(frames) / rate * static_cast<double>(kTicks));
    d.time = ast::Time::from_rational(ticks, kTicks);
    return d;
}

}  // namespace taviklang::interchange::xmeml
