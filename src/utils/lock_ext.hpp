#pragma once
// A blocking mutex that carries a name and becomes poisoned when a holder
// leaves its critical section by an exception. Locking a poisoned mutex with
// `lock_or_poison` stops the process with "<name> lock poisoned": state that
// a failed holder may have left half-changed is never used.

#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tavik::utils {

[[noreturn]] void die_lock_poisoned(std::string_view name);

class NamedMutex {
public:
    explicit constexpr NamedMutex(std::string_view name) : name_(name) {}
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    class Guard {
    public:
        explicit Guard(NamedMutex& m) : mutex_(&m), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept
            : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) mutex_->poisoned_ = true;
            mutex_->mutex_.unlock();
        }

    private:
        NamedMutex* mutex_;
        int exceptions_;
    };

    [[nodiscard]] Guard lock_or_poison() {
        mutex_.lock();
        if (poisoned_) {
            die_lock_poisoned(name_);
        }
        return Guard(*this);
    }
    // Nothing when another thread holds the mutex; poisoned is fatal as above.
    [[nodiscard]] std::optional<Guard> try_lock_or_poison() {
        if (!mutex_.try_lock()) return std::nullopt;
        if (poisoned_) {
            die_lock_poisoned(name_);
        }
        return std::optional<Guard>(std::in_place, *this);
    }

    bool is_poisoned() const { return poisoned_; }
    std::string_view name() const { return name_; }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    std::string_view name_;
};

}  // namespace tavik::utils
