#pragma once
// A time limit on a wait that cannot be cancelled itself (a one-shot
// receive): when the limit passes first, `on_expiry` runs once and wakes the
// waiter by other means; the waiter disarms the limit once it has its value.
// Tests hand in their own clock and expire limits when they choose.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavik::control {

// Arms `on_expiry` to run once after `limit`; the returned function disarms
// it (a no-op once it ran).
using Deadline =
    std::function<std::function<void()>(std::chrono::milliseconds limit, std::function<void()> on_expiry)>;

// Real time, on the run time's timers.
Deadline steady_deadline();

// Ends the waits of the control server's requests when it stops, so that no
// request thread outlives the server (and the application it reaches): every
// limit armed through `stoppable` expires at the stop, and one armed after
// the stop expires as it is armed.
class WaitStop {
public:
    void stop();
    bool stopped() const;

    // Arms `on_expiry` for the stop; the returned function disarms it.
    std::function<void()> arm(std::function<void()> on_expiry);

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;                                   // guarded by mutex_
    std::uint64_t next_ = 0;                                 // guarded by mutex_
    std::map<std::uint64_t, std::function<void()>> armed_;  // guarded by mutex_
};

// `inner` whose limits also expire at `stop`; `on_expiry` still runs once.
// Without a stop, `inner` itself.
Deadline stoppable(Deadline inner, std::shared_ptr<WaitStop> stop);

}  // namespace tavik::control
