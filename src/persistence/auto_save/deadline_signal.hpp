#pragma once
// A signal one task waits on until it is raised or a deadline of the
// auto-save clock passes, whichever comes first. A raise while nobody waits
// is kept (one at most), so the next wait returns at once. Raising never
// blocks and may come from any thread.
//
//   auto signal = DeadlineSignal::make();
//   bool raised = co_await signal->wait_until(deadline);   // false: deadline passed
//   signal->raise();

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "persistence/auto_save/timer_clock.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::auto_save {

class DeadlineSignal : public std::enable_shared_from_this<DeadlineSignal> {
public:
    static std::shared_ptr<DeadlineSignal> make();

    DeadlineSignal(const DeadlineSignal&) = delete;
    DeadlineSignal& operator=(const DeadlineSignal&) = delete;

    void raise();
    // True when raised, false when `deadline` passed first; without a
    // deadline only a raise ends the wait. One waiter at a time.
    runtime::Task<bool> wait_until(std::optional<AutoSaveClock::time_point> deadline);

private:
    DeadlineSignal() = default;
    void park(std::function<void(bool)> resume, std::optional<AutoSaveClock::time_point> deadline);
    void expire(std::uint64_t wait);

    std::mutex mutex_;
    bool raised_ = false;                    // guarded by mutex_
    std::function<void(bool)> waiter_;       // guarded by mutex_
    std::shared_ptr<AutoSaveTimer> timer_;   // guarded by mutex_
    std::uint64_t wait_ = 0;                 // guarded by mutex_: counts waits
};

}  // namespace tavik::commands::auto_save
