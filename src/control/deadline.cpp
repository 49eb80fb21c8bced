#include "control/deadline.hpp"

#include <atomic>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>

#include "runtime/runtime.hpp"

namespace tavik::control {

Deadline steady_deadline() {
    return [](std::chrono::milliseconds limit, std::function<void()> on_expiry) -> std::function<void()> {
        auto timer = std::make_shared<asio::steady_timer>(runtime::async_pool().get_executor(), limit);
        timer->async_wait([timer, expire = std::move(on_expiry)](const std::error_code& error) {
            if (!error) expire();
        });
        // Cancelling from another thread goes through the timer's executor.
        return [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); };
    };
}

void WaitStop::stop() {
    std::map<std::uint64_t, std::function<void()>> due;
    {
        std::lock_guard held(mutex_);
        if (stopped_) return;
        stopped_ = true;
        due.swap(armed_);
    }
    // Outside the lock: an expiry may disarm (or arm) in turn.
    for (auto& [key, expire] : due) expire();
}

bool WaitStop::stopped() const {
    std::lock_guard held(mutex_);
    return stopped_;
}

std::function<void()> WaitStop::arm(std::function<void()> on_expiry) {
    std::uint64_t key = 0;
    bool already_stopped = false;
    {
        std::lock_guard held(mutex_);
        already_stopped = stopped_;
        if (!already_stopped) {
            key = next_++;
            armed_.emplace(key, std::move(on_expiry));
        }
    }
    if (already_stopped) {
        // Stopped already: the wait must not begin.
        on_expiry();
        return [] {};
    }
    return [this, key] {
        std::lock_guard held(mutex_);
        armed_.erase(key);
    };
}

Deadline stoppable(Deadline inner, std::shared_ptr<WaitStop> stop) {
    if (!stop) return inner;
    return [inner = std::move(inner), stop = std::move(stop)](
               std::chrono::milliseconds limit, std::function<void()> on_expiry) -> std::function<void()> {
        auto once = std::make_shared<std::atomic<bool>>(false);
        auto expire = std::make_shared<std::function<void()>>(std::move(on_expiry));
        auto run_once = [once, expire] {
            if (!once->exchange(true)) (*expire)();
        };
        std::function<void()> disarm_limit = inner(limit, run_once);
        std::function<void()> disarm_stop = stop->arm(run_once);
        return [disarm_limit = std::move(disarm_limit), disarm_stop = std::move(disarm_stop), keep = stop] {
            disarm_stop();
            disarm_limit();
        };
    };
}

}  // namespace tavik::control
