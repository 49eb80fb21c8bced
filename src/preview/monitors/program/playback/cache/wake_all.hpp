#pragma once
// A notification that wakes every waiter at once. Each notification moves a
// counter on; a waiter says which count it saw, so a notification given
// between its check and its wait is never lost. Waiters always re-check what
// they wait for: a wake says only that something may have changed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

class WakeAll {
public:
    WakeAll();

    // The count to pass to a later wait.
    std::uint64_t seen() const;
    void notify_all();

    // Resumes once the count moved past `seen`.
    runtime::Task<void> wait(std::uint64_t seen);
    // The same, resuming at `deadline` at the latest.
    runtime::Task<void> wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);

private:
    struct State {
        std::mutex mutex;
        std::uint64_t count = 0;              // guarded by mutex
        runtime::detail::WaiterQueue waiters;  // guarded by mutex
        void notify_all();
    };
    // Shared with the deadline timers, which may fire after the owner is gone.
    std::shared_ptr<State> state_;
};

}  // namespace tavik::commands::metal_preview::program::playback::cache
