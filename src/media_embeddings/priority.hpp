#pragma once
// A first-come-first-served task lock in which foreground callers (a
// search) go ahead of background ones (indexing): a background caller that
// gets the lock while any foreground caller holds or awaits it gives it
// straight back and queues again. A search therefore waits for at most the
// request in progress.

#include <atomic>
#include <memory>
#include <utility>

#include "runtime/runtime.hpp"

namespace tavik::runtime {
class AsyncMutex;
}

namespace tavik::media_embeddings::priority {

class PriorityMutex {
public:
    // Counts a foreground caller from before its wait until its guard ends
    // (or its wait is abandoned).
    class ForegroundCount {
    public:
        ForegroundCount() = default;
        explicit ForegroundCount(std::atomic<unsigned>* counter) : counter_(counter) { counter_->fetch_add(1); }
        ForegroundCount(ForegroundCount&& o) noexcept : counter_(std::exchange(o.counter_, nullptr)) {}
        ForegroundCount& operator=(ForegroundCount&& o) noexcept {
            if (this != &o) {
                reset();
                counter_ = std::exchange(o.counter_, nullptr);
            }
            return *this;
        }
        ~ForegroundCount() { reset(); }
        void reset() {
            if (counter_ != nullptr) std::exchange(counter_, nullptr)->fetch_sub(1);
        }

    private:
        std::atomic<unsigned>* counter_ = nullptr;
    };

    class Guard {
    public:
        Guard();
        Guard(Guard&&) noexcept;
        Guard& operator=(Guard&&) noexcept;
        ~Guard();
        bool owns_lock() const;
        void release();

    private:
        friend class PriorityMutex;
        struct State;
        std::unique_ptr<State> state_;
    };

    PriorityMutex();
    ~PriorityMutex();
    PriorityMutex(const PriorityMutex&) = delete;
    PriorityMutex& operator=(const PriorityMutex&) = delete;

    tavik::runtime::Task<Guard> lock(bool foreground);
    // Fails (an empty guard) when the lock is held or awaited.
    Guard try_lock();
    // Foreground holders and waiters now.
    unsigned foreground() const { return foreground_.load(std::memory_order_acquire); }
    // Tasks parked waiting for the lock (a snapshot).
    std::size_t waiting() const;

private:
    std::unique_ptr<tavik::runtime::AsyncMutex> mutex_;
    std::atomic<unsigned> foreground_{0};
};

}  // namespace tavik::media_embeddings::priority
