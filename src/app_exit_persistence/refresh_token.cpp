#include "app_exit_persistence/refresh_token.hpp"

#include <optional>
#include <string>
#include <utility>

#include "server/client.hpp"
#include "server/token_store.hpp"

namespace tavik::app_exit_persistence {

runtime::Task<void> persist_refresh_token_snapshot(const server::TavikServerClient& client) {
    const std::optional<std::string> held = client.refresh_token_snapshot();
    if (!held) co_return;
    // Reading and writing the credential file block: both on the pool.
    auto store = [token = *held] {
        if (server::token_store::load() != token) server::token_store::save(token);
    };
    co_await runtime::spawn_blocking(std::move(store));
}

runtime::Task<void> persist_refresh_token_on_exit(const server::TavikServerClient& client) {
    co_await client.begin_shutdown();
    co_await persist_refresh_token_snapshot(client);
}

}  // namespace tavik::app_exit_persistence
