#include "commands/server/config_commands.hpp"

#include <expected>
#include <memory>
#include <string>

#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_config_codec.hpp"

namespace tavik::commands::server {

namespace {

// The current settings as compact JSON {"base_url","api_key"}.
runtime::Task<std::expected<tavik::server::ServerConfig, std::string>> server_get_config(
    std::shared_ptr<tavik::server::TavikServerClient> client) {
    co_return co_await client->config_snapshot();
}

// update_config with the page's settings, or the error's display text (an
// address other than https or loopback http is refused, nothing written).
runtime::Task<std::expected<void, std::string>> server_set_config(
    platform::AppHandle* app, std::shared_ptr<tavik::server::TavikServerClient> client,
    tavik::server::ServerConfig config) {
    auto applied = co_await client->update_config(app, std::move(config));
    if (!applied) co_return std::unexpected(applied.error().to_string());
    co_return std::expected<void, std::string>{};
}

}  // namespace

}  // namespace tavik::commands::server

namespace tavik::commands {

Result<void> register_server_config_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "server_get_config", &server::server_get_config,
                                       ipc::arg::state<tavik::server::TavikServerClient>("client"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "server_set_config", &server::server_set_config, ipc::arg::app("app"),
                             ipc::arg::state<tavik::server::TavikServerClient>("client"),
                             ipc::arg::json<tavik::server::ServerConfig>("config"));
}

}  // namespace tavik::commands
