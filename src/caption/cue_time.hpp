#pragma once
// Caption times between the readers' and writers' seconds and `Time`.
// Readers land on the 300300-tick grid; writers round to their format's
// unit. Both round halves away from zero and never overflow: a time read
// beyond the 64-bit tick range saturates, a negative time writes as 0.
//
//   caption_time(0.001)                          // 1/1001
//   whole_units(Time::from_rational(1, 2000), 1000)   // 1 (0.5 ms)

#include <cstdint>
#include <string>

#include "types/time.hpp"

namespace tavik::caption {

// seconds × 300300 rounded to whole ticks, over 300300, reduced; 0 is 0/1.
types::Time caption_time(double seconds);

// The time in `units_per_second` (1000 for milliseconds, 100 for
// hundredths), rounded, as an unsigned count: negative times give 0 and
// counts beyond 64 bits saturate.
std::uint64_t whole_units(const types::Time& time, double units_per_second);

// A millisecond count as hours, minutes, seconds and milliseconds with
// `ms_separator` before the milliseconds: "01:02:05,500" (hours at least
// two digits) or, with `short_hours`, "1:02:05.500".
std::string millisecond_timestamp(std::uint64_t ms, char ms_separator, bool short_hours = false);

}  // namespace tavik::caption
