#pragma once
// Asynchronous synchronisation primitives for run-time tasks: a fair mutex,
// a fair read-write lock, a counting semaphore and a one-permit notification. Waiting never blocks a thread; waiters are
// resumed on their own executor.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/post.hpp>

#include "runtime/runtime.hpp"

namespace tavik::runtime {

namespace detail {

// A queue of suspended waiters. Completion handlers are move-only, so each is
// parked behind a shared pointer to fit a copyable std::function. Each waiter
// carries a `want`: what it waits for (a lock kind, a permit count), read by
// the owner when deciding whom to wake.
class WaiterQueue {
public:
    template <typename Handler>
    void push(Handler&& handler, std::size_t want = 0) {
        auto parked = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
        waiters_.push_back({want, [parked] {
                                auto executor = asio::get_associated_executor(*parked);
                                asio::post(executor, std::move(*parked));
                            }});
    }
    bool empty() const { return waiters_.empty(); }
    std::size_t size() const { return waiters_.size(); }
    std::size_t front_want() const { return waiters_.front().want; }
    // Resumes the oldest waiter.
    void wake_front() {
        auto wake = std::move(waiters_.front().wake);
        waiters_.pop_front();
        wake();
    }

private:
    struct Waiter {
        std::size_t want;
        std::function<void()> wake;
    };
    std::deque<Waiter> waiters_;
};

// Resumes at once when `take` (called with `state` held) says the resource
// can be had now; otherwise parks the caller in `waiters` with `want` until
// it is woken. Whoever wakes a waiter has already handed it the resource.
// Compiled once, in sync.cpp, with the lock operations below: a coroutine
// defined in a header is generated again in every source that includes it.
Task<void> take_or_wait(std::mutex& state, WaiterQueue& waiters, std::function<bool()> take,
                        std::size_t want = 0);

// A guard that calls `Owner::release_guard(Token)` once, on destruction or
// on `release()`, so a lock or permit is given back on every path out of a
// task, an exception included.
template <typename Owner, typename Token>
class ReleaseGuard {
public:
    ReleaseGuard() = default;
    ReleaseGuard(Owner* owner, Token token) : owner_(owner), token_(token) {}
    ReleaseGuard(ReleaseGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), token_(other.token_) {}
    ReleaseGuard& operator=(ReleaseGuard&& other) noexcept {
        if (this != &other) {
            release();
            owner_ = std::exchange(other.owner_, nullptr);
            token_ = other.token_;
        }
        return *this;
    }
    ~ReleaseGuard() { release(); }
    bool owns_lock() const { return owner_ != nullptr; }
    explicit operator bool() const { return owns_lock(); }
    void release() {
        if (owner_ != nullptr) std::exchange(owner_, nullptr)->release_guard(token_);
    }

private:
    Owner* owner_ = nullptr;
    Token token_{};
};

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

    Task<Guard> lock();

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

// A read-write lock for tasks, first come first served: a reader that
// arrives after a waiting writer queues behind it, so writers never starve.
// Readers queued together behind a writer are admitted together.
class AsyncRwLock {
public:
    enum class Kind : std::size_t { read = 0, write = 1 };
    using ReadGuard = detail::ReleaseGuard<AsyncRwLock, Kind>;
    using WriteGuard = detail::ReleaseGuard<AsyncRwLock, Kind>;

    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    Task<ReadGuard> read();
    Task<WriteGuard> write();

    // Fails while a writer holds the lock or any task waits for it.
    ReadGuard try_read() {
        std::lock_guard state(state_);
        return take_read() ? ReadGuard(this, Kind::read) : ReadGuard();
    }

    WriteGuard try_write() {
        std::lock_guard state(state_);
        return take_write() ? WriteGuard(this, Kind::write) : WriteGuard();
    }

    // How many tasks are parked waiting (a snapshot).
    std::size_t waiting() {
        std::lock_guard state(state_);
        return waiters_.size();
    }

private:
    friend ReadGuard;

    bool take_read() {
        if (writer_ || !waiters_.empty()) return false;
        ++readers_;
        return true;
    }
    bool take_write() {
        if (writer_ || readers_ > 0 || !waiters_.empty()) return false;
        writer_ = true;
        return true;
    }

    void release_guard(Kind kind) {
        std::lock_guard state(state_);
        if (kind == Kind::write) {
            writer_ = false;
        } else {
            --readers_;
        }
        // Ownership passes straight to the waiters at the head of the queue.
        while (!waiters_.empty() && !writer_) {
            if (waiters_.front_want() == static_cast<std::size_t>(Kind::write)) {
                if (readers_ > 0) break;
                writer_ = true;
            } else {
                ++readers_;
            }
            waiters_.wake_front();
        }
    }

    std::mutex state_;
    std::size_t readers_ = 0;      // guarded by state_
    bool writer_ = false;          // guarded by state_
    detail::WaiterQueue waiters_;  // guarded by state_
};

// A counting semaphore for tasks, first come first served: a large request
// at the head of the queue is not overtaken by smaller ones behind it.
class AsyncSemaphore {
public:
    using Permit = detail::ReleaseGuard<AsyncSemaphore, std::size_t>;

    explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    Task<Permit> acquire(std::size_t count = 1);

    Permit try_acquire(std::size_t count = 1) {
        std::lock_guard state(state_);
        return take(count) ? Permit(this, count) : Permit();
    }

    // Permits free right now (a snapshot).
    std::size_t available_permits() {
        std::lock_guard state(state_);
        return available_;
    }

    // How many tasks are parked waiting (a snapshot).
    std::size_t waiting() {
        std::lock_guard state(state_);
        return waiters_.size();
    }

private:
    friend Permit;

    bool take(std::size_t count) {
        if (!waiters_.empty() || available_ < count) return false;
        available_ -= count;
        return true;
    }

    void release_guard(std::size_t count) {
        std::lock_guard state(state_);
        available_ += count;
        while (!waiters_.empty() && available_ >= waiters_.front_want()) {
            available_ -= waiters_.front_want();
            waiters_.wake_front();
        }
    }

    std::mutex state_;
    std::size_t available_;        // guarded by state_
    detail::WaiterQueue waiters_;  // guarded by state_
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

    Task<void> notified();

private:
    std::mutex state_;
    bool permit_ = false;          // guarded by state_
    detail::WaiterQueue waiters_;  // guarded by state_
};

}  // namespace tavik::runtime
