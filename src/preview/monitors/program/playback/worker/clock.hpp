#pragma once
// The clocks the playback loop reads and the sleeps it takes, behind one
// interface so that pacing can be checked on a clock that only moves when
// the loop sleeps.

#include <chrono>
#include <cstdint>

namespace tavik::commands::metal_preview::program::playback::worker {

using Instant = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    virtual Instant now() = 0;
    // Milliseconds since 1970 (0 before it).
    virtual std::uint64_t wall_ms() = 0;
    virtual void sleep_for(Nanos duration) = 0;
    virtual void yield() = 0;
};

// The steady clock, the system clock and real sleeps.
PlaybackClock& system_playback_clock();

// No single sleep of the loop is longer than this: a longer delay is slept
// in pieces, looking at the clock again after each.
inline constexpr Nanos kLongestSleep = std::chrono::milliseconds(100);

// Sleeps `delay` (a delay of any size, even one no duration can hold) in
// pieces of at most `kLongestSleep`, ending once the clock says it is over.
void sleep_bounded(PlaybackClock& clock, double delay_secs);

double seconds_of(Nanos duration);
double millis_of(Nanos duration);

}  // namespace tavik::commands::metal_preview::program::playback::worker
