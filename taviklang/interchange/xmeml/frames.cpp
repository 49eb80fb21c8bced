#include "taviklang/interchange/xmeml/frames.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "utils/exact_fraction.hpp"
#include "utils/saturating_cast.hpp"

namespace taviklang::interchange::xmeml {

namespace ef = tavik::utils::exact_fraction;

std::int64_t round_frames(double value) { return ef::round_saturating(value); }

std::int64_t frames_at(const ast::Duration& d, double rate) {
    if (d.timecode && std::abs(d.timecode->fps - rate) < 0.01) {
        const ast::Timecode& tc = *d.timecode;
        const ef::Int128 whole_rate = ef::round_saturating(tc.fps);
        const ef::Int128 secs = static_cast<ef::Int128>(tc.hours) * 3600 + static_cast<ef::Int128>(tc.minutes) * 60 + tc.secs;
        const ef::Int128 total = whole_rate * secs + tc.frames;
        constexpr auto max = std::numeric_limits<std::int64_t>::max();
        constexpr auto min = std::numeric_limits<std::int64_t>::min();
        if (total > max) return max;
        if (total < min) return min;
        return static_cast<std::int64_t>(total);
    }
    return ef::round_saturating(rate * d.time.to_seconds());
}

ast::Duration frames_to_duration(std::int64_t frames, double rate) {
    // NaN fails every comparison: it counts as no rate.
    if (frames < 1 || !(rate > 0) || !std::isfinite(rate)) return ast::Duration::from_rational(0, 1);
    constexpr std::int64_t kTicks = ast::kTicksPerSecond;
    const std::int64_t n = ef::round_saturating(rate);
    ast::Duration d;
    double seconds = 0;
    if (n == 0) {
        seconds = static_cast<double>(frames) / rate;
    } else {
        // In 128 bits: a huge rate saturates n at the 64-bit limit, and n × 3600
        // must not wrap.
        const ef::Int128 wide_n = n;
        ef::Int128 r = frames;
        const ef::Int128 hours = r / (wide_n * 3600);
        r %= wide_n * 3600;
        const ef::Int128 minutes = r / (wide_n * 60);
        r %= wide_n * 60;
        const ef::Int128 secs = r / wide_n;
        const ef::Int128 frame = r % wide_n;
        d.timecode = ast::Timecode{tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(hours)),
                                   tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(minutes)),
                                   tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(secs)),
                                   tavik::utils::truncate_saturating<std::uint32_t>(static_cast<double>(frame)), rate};
        seconds = static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0 +
                  static_cast<double>(secs) + static_cast<double>(frame) / rate;
    }
    const std::int64_t ticks = ef::round_saturating(seconds * static_cast<double>(kTicks));
    const std::int64_t g = std::gcd(ticks < 0 ? -ticks : ticks, kTicks);
    d.time = ast::Time::from_rational(ticks / g, static_cast<std::uint32_t>(kTicks / g));
    return d;
}

}  // namespace taviklang::interchange::xmeml
