#include "preview/monitors/program/playback/worker/clock.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

class SystemClock final : public PlaybackClock {
public:
    Instant now() override { return std::chrono::steady_clock::now(); }
    std::uint64_t wall_ms() override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    }
    void sleep_for(Nanos duration) override { std::this_thread::sleep_for(duration); }
    void yield() override { std::this_thread::yield(); }
};

}  // namespace

PlaybackClock& system_playback_clock() {
    static SystemClock clock;
    return clock;
}

void sleep_bounded(PlaybackClock& clock, double delay_secs) {
    if (!(delay_secs > 0)) return;
    const Instant begin = clock.now();
    const double longest = seconds_of(kLongestSleep);
    for (;;) {
        const double left = delay_secs - seconds_of(clock.now() - begin);
        if (!(left > 0)) return;
        // `left` may be far beyond what a duration holds; only the capped
        // piece is ever converted.
        const double piece = std::isfinite(left) ? std::min(left, longest) : longest;
        const auto nanos = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(piece * 1e9)));
        clock.sleep_for(Nanos(nanos));
    }
}

double seconds_of(Nanos duration) { return std::chrono::duration<double>(duration).count(); }
double millis_of(Nanos duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}  // namespace tavik::commands::metal_preview::program::playback::worker
