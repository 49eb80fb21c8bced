#pragma once
// How the media workers that let go of their graph after a quiet spell
// measure the quiet: a clock they read, and a wait for the next request that
// ends once the clock has passed the idle deadline. Production reads the
// monotonic clock and blocks until the deadline itself; tests hand in a clock
// they move by hand, which the wait then looks at every poll interval.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "tavik-mlt/audio_output/channel.hpp"

namespace tavik::mlt_engine {

class IdleClock {
public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~IdleClock() = default;
    virtual Instant now() const = 0;
    // The longest real wait before the clock is read again; none waits
    // through to the deadline in one go (only right for the monotonic clock).
    virtual std::optional<std::chrono::nanoseconds> poll_interval() const = 0;
};

// The monotonic clock.
std::shared_ptr<const IdleClock> steady_idle_clock();

// The next request; without a deadline waits for it without limit. With one,
// answers `TimedOut` once `clock` has reached it and nothing is queued.
template <typename R>
std::variant<R, mlt::ReceiveFailure> receive_unless_idle(typename mlt::Channel<R>::Receiver& requests,
                                                         const IdleClock& clock,
                                                         std::optional<IdleClock::Instant> deadline) {
    if (!deadline) return requests.receive();
    const auto poll = clock.poll_interval();
    for (;;) {
        const auto remaining = *deadline - clock.now();
        if (remaining <= std::chrono::nanoseconds::zero()) {
            // A request already queued is served rather than dropped with the source.
            return requests.receive(std::chrono::steady_clock::time_point::min());
        }
        const auto slice = poll ? std::min<std::chrono::nanoseconds>(remaining, *poll) : remaining;
        auto next = requests.receive(std::chrono::steady_clock::now() + slice);
        const auto* failure = std::get_if<mlt::ReceiveFailure>(&next);
        if (failure == nullptr || *failure == mlt::ReceiveFailure::Disconnected) return next;
    }
}

}  // namespace tavik::mlt_engine
