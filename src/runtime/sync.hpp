#pragma once
// Asynchronous synchronisation primitives for run-time tasks: a fair mutex
// and a one-permit notification. Waiting never blocks a thread; waiters are
// resumed on their own executor.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "runtime/runtime.hpp"

namespace tavik::runtime {

namespace detail {

// A queue of suspended waiters. Completion handlers are move-only, so each is
// parked behind a shared pointer to fit a copyable std::function.
class WaiterQueue {
public:
    template <typename Handler>
    void push(Handler&& handler) {
        auto parked = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
        waiters_.emplace_back([parked] {
            auto executor = asio::get_associated_executor(*parked);
            asio::post(executor, std::move(*parked));
        });
    }
    bool empty() const { return waiters_.empty(); }
    std::size_t size() const { return waiters_.size(); }
    // Resumes the oldest waiter.
    void wake_front() {
        auto wake = std::move(waiters_.front());
        waiters_.pop_front();
        wake();
    }

private:
    std::deque<std::function<void()>> waiters_;
};

// Resumes at once when `take` (called with `state` held) says the resource
// can be had now; otherwise parks the caller in `waiters` until it is woken.
template <typename Take>
Task<void> take_or_wait(std::mutex& state, WaiterQueue& waiters, Take take) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            std::unique_lock held(state);
            if (take()) {
                held.unlock();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, std::move(handler));
            } else {
                waiters.push(std::move(handler));
            }
        },
        asio::use_awaitable);
}

}  // namespace detail

// A mutual-exclusion lock for tasks, first come first served.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        bool owns_lock() const { return mutex_ != nullptr; }
        void release() {
            if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
        }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    Task<Guard> lock() {
        co_await detail::take_or_wait(state_, waiters_, [this] {
            return !std::exchange(locked_, true);
        });
        co_return Guard(this);
    }

    // Takes the lock only when it is free and nobody waits.
    Guard try_lock() {
        std::lock_guard state(state_);
        if (locked_) return Guard();
        locked_ = true;
        return Guard(this);
    }

    // How many tasks are parked waiting for the lock (a snapshot).
    std::size_t waiting() {
        std::lock_guard state(state_);
        return waiters_.size();
    }

private:
    void unlock() {
        std::lock_guard state(state_);
        if (waiters_.empty()) {
            locked_ = false;
        } else {
            waiters_.wake_front();  // ownership passes straight to the next waiter
        }
    }

    std::mutex state_;
    bool locked_ = false;           // guarded by state_
    detail::WaiterQueue waiters_;   // guarded by state_
};

// Wakes one waiter per notification; a notification given while nobody waits
// is kept (one at most), so the next `notified()` returns at once.
class Notify {
public:
    void notify_one() {
        std::lock_guard state(state_);
        if (waiters_.empty()) {
            permit_ = true;
        } else {
            waiters_.wake_front();
        }
    }

    Task<void> notified() {
        co_await detail::take_or_wait(state_, waiters_, [this] { return std::exchange(permit_, false); });
    }

private:
    std::mutex state_;
    bool permit_ = false;          // guarded by state_
    detail::WaiterQueue waiters_;  // guarded by state_
};

}  // namespace tavik::runtime
