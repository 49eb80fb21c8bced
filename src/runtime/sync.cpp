#include "runtime/sync.hpp"

#include <asio/async_result.hpp>

namespace tavik::runtime {

namespace detail {

Task<void> take_or_wait(std::mutex& state, WaiterQueue& waiters, std::function<bool()> take,
                        std::size_t want) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            std::unique_lock held(state);
            if (take()) {
                held.unlock();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, std::move(handler));
            } else {
                waiters.push(std::move(handler), want);
            }
        },
        asio::use_awaitable);
}

}  // namespace detail

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await detail::take_or_wait(state_, waiters_, [this] { return !std::exchange(locked_, true); });
    co_return Guard(this);
}

Task<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
    co_await detail::take_or_wait(state_, waiters_, [this] { return take_read(); },
                                  static_cast<std::size_t>(Kind::read));
    co_return ReadGuard(this, Kind::read);
}

Task<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
    co_await detail::take_or_wait(state_, waiters_, [this] { return take_write(); },
                                  static_cast<std::size_t>(Kind::write));
    co_return WriteGuard(this, Kind::write);
}

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire(std::size_t count) {
    co_await detail::take_or_wait(state_, waiters_, [this, count] { return take(count); }, count);
    co_return Permit(this, count);
}

Task<void> Notify::notified() {
    co_await detail::take_or_wait(state_, waiters_, [this] { return std::exchange(permit_, false); });
}

}  // namespace tavik::runtime
