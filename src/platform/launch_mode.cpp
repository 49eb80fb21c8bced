#include "platform/launch_mode.hpp"

#include <algorithm>
#include <memory>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "platform/shell.hpp"
#include "utils/log.hpp"

namespace tavik::launch_mode {

namespace {
constexpr std::string_view kLogTarget = "tavik_app_lib::launch_mode";
}

bool has_background_arg(std::span<const std::string> args) {
    return std::ranges::find(args, BACKGROUND_ARG) != args.end();
}

bool LaunchMode::is_background() const {
    std::lock_guard lock(mutex_);
    return background_;
}

bool LaunchMode::end_background() {
    std::deque<std::function<void()>> waiters;
    bool was_background = false;
    {
        std::lock_guard lock(mutex_);
        was_background = std::exchange(background_, false);
        waiters.swap(waiters_);
    }
    for (auto& wake : waiters) {
        wake();
    }
    return was_background;
}

runtime::Task<void> LaunchMode::until_foreground() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
            // Completion handlers are move-only; park it behind a shared
            // pointer to fit the copyable queue entry.
            auto parked = std::make_shared<decltype(handler)>(std::move(handler));
            auto resume = [parked] {
                auto executor = asio::get_associated_executor(*parked);
                asio::post(executor, std::move(*parked));
            };
            std::unique_lock lock(mutex_);
            if (!background_) {
                lock.unlock();
                resume();
                return;
            }
            waiters_.emplace_back(std::move(resume));
        },
        asio::use_awaitable);
}

void prepare_process(std::span<const std::string>) {}

void install(platform::Shell& shell) {
    const bool background = has_background_arg(shell.launch_args());
    if (background) {
        // There is no Dock icon to give up on Linux: the windows simply stay
        // hidden until the user opens the application.
        log::info(kLogTarget, "background launch: no window until Tavik is opened");
    }
    shell.managed().manage(std::make_shared<LaunchMode>(background));
}

bool is_background(const platform::AppHandle& app) {
    auto mode = app.managed().get<LaunchMode>();
    return mode && mode->is_background();
}

}  // namespace tavik::launch_mode
