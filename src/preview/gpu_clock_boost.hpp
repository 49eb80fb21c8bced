#pragma once
// The GPU clock boost: while a monitor is interactive (scrubbing or
// playing), and for a short while after, the presentation asks the GPU to
// keep its clocks up so the first frames of a gesture are not slow. Linux
// has no call for that here; the boost is kept as state, so the presenters
// and the diagnostics can read whether it is on.
//
//   gpu_clock_boost().set_interactive(0, true);   // Program monitor scrubs
//   gpu_clock_boost().boosted();                  // true

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace tavik::preview {

class GpuClockBoost {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLinger{3};
    static constexpr std::size_t kMonitors = 2;  // 0 Program, 1 Source

    // Keeps the boost on until kLinger from now (never shortens it).
    void touch(Clock::time_point now = Clock::now());
    // Records whether the monitor is interactive; a monitor that stops being
    // interactive keeps the boost for kLinger more. Indices past the two
    // monitors are ignored.
    void set_interactive(std::size_t monitor, bool interactive, Clock::time_point now = Clock::now());

    bool interactive(std::size_t monitor) const;
    // Any monitor interactive, or the linger not yet over.
    bool boosted(Clock::time_point now = Clock::now()) const;

private:
    mutable std::mutex mutex_;
    std::array<bool, kMonitors> interactive_{};  // guarded by mutex_
    Clock::time_point until_{};                  // guarded by mutex_
};

// The process-wide boost.
GpuClockBoost& gpu_clock_boost();

}  // namespace tavik::preview
