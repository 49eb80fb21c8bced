#include "control/deadline.hpp"

#include <memory>
#include <system_error>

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

}  // namespace tavik::control
