#pragma once
// Taking a session lock either waiting or not at all: callers that must
// answer at once (the compare monitor, scope pulls) get nothing instead of
// queuing behind a task that holds the lock.

#include <optional>

#include "runtime/guarded.hpp"

namespace tavik::commands::mlt_frame {

template <class T>
runtime::Task<std::optional<runtime::Held<T, runtime::AsyncMutex::Guard>>> lock_for(runtime::MutexLocked<T>& mutex,
                                                                                    bool non_blocking) {
    if (non_blocking) {
        auto held = mutex.try_lock();
        if (!held) co_return std::nullopt;
        co_return std::move(held);
    }
    co_return co_await mutex.lock();
}

template <class T>
runtime::Task<std::optional<runtime::Held<const T, runtime::AsyncRwLock::ReadGuard>>> read_project_for(
    runtime::RwLocked<T>& lock, bool non_blocking) {
    if (non_blocking) {
        auto held = lock.try_read();
        if (!held) co_return std::nullopt;
        co_return std::move(held);
    }
    co_return co_await lock.read();
}

}  // namespace tavik::commands::mlt_frame
