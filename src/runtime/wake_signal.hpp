#pragma once
// A wake-up for one waiting task with a time limit: `notify` from any
// thread wakes the waiter (or, when nobody waits, makes the next wait
// return at once); `wait_for` answers true when woken and false when the
// time ran out first.
//
// The timer of a wait that was woken early is left to expire on its own,
// holding only the shared state, so a signal may go away while one runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"

namespace tavik::runtime {

class WakeSignal {
public:
    WakeSignal();
    // Any thread.
    void notify() const;
    // One waiter at a time.
    Task<bool> wait_for(std::chrono::steady_clock::duration limit) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavik::runtime
