#pragma once
// The latest-request slot of background cache work: at most one request
// waits, and the request a worker is busy with can be told to stop. Only the
// newest request counts: a new one cancels the one being worked on and
// replaces the one waiting. One worker drains the slot.
//
// The slot has no lock of its own: its user keeps it inside one process-wide
// mutex and calls every operation with that mutex held.
//
//   std::lock_guard held(work_mutex);
//   if (slot.submit(request)) runtime::spawn(drain());      // start the worker
//   …
//   auto next = slot.take_next();                           // in the worker, same mutex
//   if (!next) co_return;                                   // idle again

#include <atomic>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>

namespace tavik::commands::cache {

// Shared by the slot, the worker and whatever the worker hands it to.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }
inline void set_cancel(const CancelFlag& flag) { flag->store(true, std::memory_order_seq_cst); }
inline bool is_cancelled(const CancelFlag& flag) { return flag && flag->load(std::memory_order_acquire); }

template <typename T>
class LatestWork {
public:
    struct Taken {
        T request;
        CancelFlag flag;
    };

    // Tells the active request to stop (its flag stays until the worker
    // takes its next request) and drops the waiting one, flag set first, so
    // anything it owns (a reply channel) closes unanswered.
    void cancel() {
        if (active_) set_cancel(active_);
        if (pending_) {
            auto dropped = std::move(pending_);
            pending_.reset();
            set_cancel(dropped->flag);
        }
    }

    // True when the caller must start a worker.
    bool submit(T request) {
        cancel();
        pending_.emplace(Taken{std::move(request), new_cancel_flag()});
        return !std::exchange(running_, true);
    }

    // The worker's step: the waiting request with its flag, or none, in
    // which case the slot is idle and the worker ends. Clearing `running`
    // here, under the user's mutex, means a later submit starts a new worker.
    std::optional<Taken> take_next() {
        if (pending_) {
            std::optional<Taken> next = std::move(pending_);
            pending_.reset();
            active_ = next->flag;
            return next;
        }
        active_.reset();
        running_ = false;
        return std::nullopt;
    }

    bool running() const { return running_; }
    bool has_waiting() const { return pending_.has_value(); }
    bool has_pending() const { return pending_.has_value(); }
    const CancelFlag& active() const { return active_; }

private:
    std::optional<Taken> pending_;
    CancelFlag active_;
    bool running_ = false;
};

// A slot with the process-wide mutex its user keeps it in.
template <typename T>
struct GuardedLatestWork {
    std::mutex mutex;
    LatestWork<T> slot;  // guarded by mutex
};

}  // namespace tavik::commands::cache
