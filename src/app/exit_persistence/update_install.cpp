#include "app/exit_persistence/update_install.hpp"

#include <functional>
#include <memory>
#include <mutex>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "app/exit_persistence/durable_state.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/token_store.hpp"

namespace tavik::app_exit_persistence {

namespace {

// Which came first: the client's hand-over or the deadline. The loser finds
// the race settled and does nothing, so a refresh that ends after the
// deadline never sets the flag behind the caller's back.
struct Race {
    std::mutex mutex;
    bool settled = false;  // guarded by mutex
    std::function<void(bool)> resume;

    bool claim() {
        std::lock_guard lock(mutex);
        return !std::exchange(settled, true);
    }
};

// A coroutine of its own (not a capturing lambda): its arguments live in its
// frame for as long as it waits.
runtime::Task<void> hand_over(std::shared_ptr<Race> race, server::TavikServerClient client) {
    const std::function<bool()> claim = [race] { return race->claim(); };
    const bool won = co_await client.begin_update_install_if(claim);
    if (won) race->resume(true);
}

runtime::Task<bool> begin_update_install_within(const server::TavikServerClient& client,
                                                std::chrono::steady_clock::duration limit) {
    // What the initiation needs lives in this frame; the initiation itself
    // captures only a pointer. GCC 12 destroys temporaries of an awaited
    // expression twice, so nothing owning memory may be one.
    struct Start {
        std::shared_ptr<Race> race;
        server::TavikServerClient client;
        std::chrono::steady_clock::duration limit;
    };
    Start start{std::make_shared<Race>(), client, limit};
    Start* s = &start;
    const bool finished = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [s](auto handler) {
            auto parked = std::make_shared<decltype(handler)>(std::move(handler));
            s->race->resume = [parked](bool done) {
                auto executor = asio::get_associated_executor(*parked);
                asio::post(executor, [parked, done]() mutable { std::move (*parked)(done); });
            };
            auto timer = std::make_shared<asio::steady_timer>(runtime::async_pool(), s->limit);
            timer->async_wait([race = s->race, timer](std::error_code) {
                if (race->claim()) race->resume(false);
            });
            runtime::spawn(hand_over(s->race, s->client));
        },
        asio::use_awaitable);
    co_return finished;
}

}  // namespace

runtime::Task<std::expected<void, std::string>> persist_before_update_install(
    platform::AppHandle* app, const server::TavikServerClient& client, std::chrono::steady_clock::duration limit) {
    const bool held_steady = co_await begin_update_install_within(client, limit);
    if (!held_steady) {
        co_return std::unexpected(std::string(kPreparationTimedOut));
    }
    co_await persist_durable_state(app, client);

    // The login session must outlive the restart: the token the client
    // holds is the one the next process finds on disk, or no restart.
    const std::optional<std::string> held = client.refresh_token_snapshot();
    if (!held) co_return std::expected<void, std::string>{};
    auto stored = [] { return server::token_store::load(); };
    const std::optional<std::string> on_disk = co_await runtime::spawn_blocking(stored);
    if (on_disk != held) {
        co_return std::unexpected(std::string(kSessionNotSaved));
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace tavik::app_exit_persistence
