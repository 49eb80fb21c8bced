#include "app/exit_persistence/refresh_token.hpp"

#include "server/client.hpp"

namespace tavik::app_exit_persistence {

runtime::Task<void> persist_refresh_token_snapshot(const server::TavikServerClient& client) {
    if (!client.refresh_token_snapshot()) co_return;
    // Reading and writing the credential file block: both on the pool.
    co_await runtime::spawn_blocking([held = &client] { held->persist_refresh_token(); });
}

runtime::Task<void> persist_refresh_token_on_exit(const server::TavikServerClient& client) {
    co_await client.begin_shutdown();
    co_await persist_refresh_token_snapshot(client);
}

}  // namespace tavik::app_exit_persistence
