#include "runtime/wake_signal.hpp"

#include <optional>
#include <system_error>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace tavik::runtime {

struct WakeSignal::State {
    std::mutex mutex;
    bool pending = false;                 // guarded by mutex
    std::uint64_t generation = 0;         // guarded by mutex
    std::function<void(bool)> waiter;     // guarded by mutex; resumes the waiting task

    // Takes the waiter of `generation` (any generation when none) and
    // resumes it with `woken`; answers whether there was one.
    bool resume(std::optional<std::uint64_t> of, bool woken) {
        std::function<void(bool)> taken;
        {
            std::lock_guard lock(mutex);
            if (!waiter || (of && *of != generation)) return false;
            taken = std::move(waiter);
            waiter = nullptr;
        }
        taken(woken);
        return true;
    }
};

WakeSignal::WakeSignal() : state_(std::make_shared<State>()) {}

void WakeSignal::notify() const {
    std::function<void(bool)> taken;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->waiter) {
            state_->pending = true;
            return;
        }
        taken = std::move(state_->waiter);
        state_->waiter = nullptr;
    }
    taken(true);
}

Task<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration limit) const {
    auto executor = co_await asio::this_coro::executor;
    auto state = state_;
    auto timer = std::make_shared<asio::steady_timer>(executor, limit);
    auto initiate = [state, timer](auto handler) {
        auto parked = std::make_shared<std::decay_t<decltype(handler)>>(std::move(handler));
        auto resume = [parked](bool woken) {
            auto target = asio::get_associated_executor(*parked);
            asio::post(target, [parked, woken]() mutable { std::move (*parked)(woken); });
        };
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->pending) {
                state->pending = false;
            } else {
                generation = ++state->generation;
                state->waiter = resume;
            }
        }
        if (generation == 0) {
            resume(true);
            return;
        }
        timer->async_wait([state, timer, generation](const std::error_code&) { state->resume(generation, false); });
    };
    const bool woken = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
        std::move(initiate), asio::use_awaitable);
    co_return woken;
}

}  // namespace tavik::runtime
