#include "persistence/auto_save/deadline_signal.hpp"

#include <utility>

#include <asio/async_result.hpp>
#include <asio/post.hpp>

namespace tavik::commands::auto_save {

std::shared_ptr<DeadlineSignal> DeadlineSignal::make() {
    return std::shared_ptr<DeadlineSignal>(new DeadlineSignal());
}

void DeadlineSignal::raise() {
    std::function<void(bool)> resume;
    {
        std::lock_guard held(mutex_);
        if (!waiter_) {
            raised_ = true;
            return;
        }
        resume = std::exchange(waiter_, nullptr);
        if (timer_) std::exchange(timer_, nullptr)->cancel();
    }
    resume(true);
}

void DeadlineSignal::expire(std::uint64_t wait) {
    std::function<void(bool)> resume;
    {
        std::lock_guard held(mutex_);
        // A raise, or a later wait, has taken over.
        if (wait != wait_ || !waiter_) return;
        resume = std::exchange(waiter_, nullptr);
        timer_.reset();
    }
    resume(false);
}

void DeadlineSignal::park(std::function<void(bool)> resume, std::optional<AutoSaveClock::time_point> deadline) {
    {
        std::lock_guard held(mutex_);
        if (!std::exchange(raised_, false)) {
            waiter_ = std::move(resume);
            const std::uint64_t wait = ++wait_;
            if (deadline) {
                timer_ = std::make_shared<AutoSaveTimer>(runtime::async_pool().get_executor(), *deadline);
                // The timer is touched only under the mutex; its handler
                // holds the signal, never the timer.
                timer_->async_wait(
                    [self = shared_from_this(), wait](const std::error_code&) { self->expire(wait); });
            }
            return;
        }
    }
    resume(true);
}

runtime::Task<bool> DeadlineSignal::wait_until(std::optional<AutoSaveClock::time_point> deadline) {
    DeadlineSignal* self = this;
    const bool raised = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [self, deadline](auto handler) {
            auto parked = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void(bool)> resume = [parked](bool outcome) {
                auto executor = asio::get_associated_executor(*parked);
                asio::post(executor, [parked, outcome]() mutable { std::move(*parked)(outcome); });
            };
            self->park(std::move(resume), deadline);
        },
        asio::use_awaitable);
    co_return raised;
}

}  // namespace tavik::commands::auto_save
