#pragma once
// Values that live behind one of the asynchronous locks of runtime/sync.hpp:
// the value is reached only through a guard, so it cannot be touched without
// its lock. Guards release on every path out of a task.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "utils/lock_ext.hpp"

namespace tavik::runtime {

// A reference to a guarded value that holds the lock while it lives.
template <class T, class Lock>
class Held {
public:
    Held() = default;
    Held(T* value, Lock lock) : value_(value), lock_(std::move(lock)) {}
    explicit operator bool() const { return lock_.owns_lock(); }
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

private:
    T* value_ = nullptr;
    Lock lock_;
};

// A value behind an asynchronous fair read-write lock.
template <class T>
class RwLocked {
public:
    RwLocked() = default;
    explicit RwLocked(T value) : value_(std::move(value)) {}
    RwLocked(const RwLocked&) = delete;
    RwLocked& operator=(const RwLocked&) = delete;

    Task<Held<const T, AsyncRwLock::ReadGuard>> read() {
        auto guard = co_await lock_.read();
        co_return Held<const T, AsyncRwLock::ReadGuard>(&value_, std::move(guard));
    }
    Task<Held<T, AsyncRwLock::WriteGuard>> write() {
        auto guard = co_await lock_.write();
        writes_.fetch_add(1, std::memory_order_acq_rel);
        co_return Held<T, AsyncRwLock::WriteGuard>(&value_, std::move(guard));
    }
    // Empty while a writer holds or waits.
    Held<const T, AsyncRwLock::ReadGuard> try_read() {
        auto guard = lock_.try_read();
        if (!guard) return {};
        return {&value_, std::move(guard)};
    }
    Held<T, AsyncRwLock::WriteGuard> try_write() {
        auto guard = lock_.try_write();
        if (!guard) return {};
        writes_.fetch_add(1, std::memory_order_acq_rel);
        return {&value_, std::move(guard)};
    }
    // How many write guards were handed out so far. It only grows, so two
    // equal readings mean nobody could have written in between, at a
    // fraction of the cost of comparing the value. Read under a guard: under
    // a read guard every counted writer has let go; under a write guard the
    // count includes the holder itself.
    std::uint64_t writes_begun() const { return writes_.load(std::memory_order_acquire); }

private:
    AsyncRwLock lock_;
    std::atomic<std::uint64_t> writes_{0};
    T value_{};
};

// A value behind an asynchronous fair mutex.
template <class T>
class MutexLocked {
public:
    MutexLocked() = default;
    explicit MutexLocked(T value) : value_(std::move(value)) {}
    MutexLocked(const MutexLocked&) = delete;
    MutexLocked& operator=(const MutexLocked&) = delete;

    Task<Held<T, AsyncMutex::Guard>> lock() {
        auto guard = co_await mutex_.lock();
        co_return Held<T, AsyncMutex::Guard>(&value_, std::move(guard));
    }
    Held<T, AsyncMutex::Guard> try_lock() {
        auto guard = mutex_.try_lock();
        if (!guard.owns_lock()) return {};
        return {&value_, std::move(guard)};
    }

private:
    AsyncMutex mutex_;
    T value_{};
};

// A value behind a named blocking mutex, for short sections that never wait;
// a holder that leaves by an exception poisons it (utils/lock_ext.hpp).
template <class T>
class BlockingLocked {
public:
    class Ref {
    public:
        Ref(T* value, utils::NamedMutex::Guard guard) : value_(value), guard_(std::move(guard)) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        T* value_;
        utils::NamedMutex::Guard guard_;
    };

    explicit BlockingLocked(std::string_view name) : mutex_(name) {}
    BlockingLocked(std::string_view name, T value) : mutex_(name), value_(std::move(value)) {}
    // Builds the value in place, for values that cannot be moved.
    template <class... Args>
    BlockingLocked(std::in_place_t, std::string_view name, Args&&... args)
        : mutex_(name), value_(std::forward<Args>(args)...) {}
    BlockingLocked(const BlockingLocked&) = delete;
    BlockingLocked& operator=(const BlockingLocked&) = delete;

    Ref lock() { return Ref(&value_, mutex_.lock_or_poison()); }
    // Nothing while another thread holds the lock.
    std::optional<Ref> try_lock() {
        auto guard = mutex_.try_lock_or_poison();
        if (!guard) return std::nullopt;
        return std::optional<Ref>(std::in_place, &value_, std::move(*guard));
    }

private:
    utils::NamedMutex mutex_;
    T value_{};
};

// A value set at most once and read by copy afterwards, from any thread.
template <class T>
class SetOnce {
public:
    // False, and nothing changes, when a value was set already.
    bool set(T value) {
        std::lock_guard held(mutex_);
        if (value_) return false;
        value_.emplace(std::move(value));
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard held(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;  // guarded by mutex_
};

}  // namespace tavik::runtime
