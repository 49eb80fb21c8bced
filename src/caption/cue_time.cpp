#include "caption/cue_time.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utils/exact_fraction.hpp"

namespace tavik::caption {

types::Time caption_time(double seconds) {
    constexpr std::uint32_t kTicks = utils::exact_fraction::kTicksPerSecond;
    return types::Time::from_rational(utils::exact_fraction::round_saturating(seconds * kTicks),
                                      kTicks);
}

std::uint64_t whole_units(const types::Time& time, double units_per_second) {
    const double units = std::round(time.to_seconds() * units_per_second);
    if (!(units > 0)) return 0;
    // 2^64 is the first double beyond the range; casting it would be undefined.
    if (units >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(units);
}

std::string millisecond_timestamp(std::uint64_t ms, char ms_separator, bool short_hours) {
    const std::uint64_t hours = ms / 3'600'000;
    const std::uint64_t minutes = (ms / 60'000) % 60;
    const std::uint64_t seconds = (ms / 1000) % 60;
    const std::uint64_t millis = ms % 1000;
    if (short_hours) {
        return fmt::format("{}:{:02}:{:02}{}{:03}", hours, minutes, seconds, ms_separator, millis);
    }
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", hours, minutes, seconds, ms_separator, millis);
}

}  // namespace tavik::caption
