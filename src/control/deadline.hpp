#pragma once
// A time limit on a wait that cannot be cancelled itself (a one-shot
// receive): when the limit passes first, `on_expiry` runs once and wakes the
// waiter by other means; the waiter disarms the limit once it has its value.
// Tests hand in their own clock and expire limits when they choose.

#include <chrono>
#include <functional>

namespace tavik::control {

// Arms `on_expiry` to run once after `limit`; the returned function disarms
// it (a no-op once it ran).
using Deadline =
    std::function<std::function<void()>(std::chrono::milliseconds limit, std::function<void()> on_expiry)>;

// Real time, on the run time's timers.
Deadline steady_deadline();

}  // namespace tavik::control
