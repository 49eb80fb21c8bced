#include "commands/server/reachability_commands.hpp"

#include <expected>
#include <memory>
#include <string>

#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/reachability.hpp"

namespace tavik::commands::server {

namespace {

namespace srv = tavik::server;

// "ok" or "unauthorized", or the error's display text.
runtime::Task<std::expected<std::string, std::string>> server_check_auth(std::shared_ptr<srv::TavikServerClient> client) {
    auto status = co_await srv::check_auth(*client);
    if (!status) co_return std::unexpected(status.error().to_string());
    co_return std::string(srv::to_string(*status));
}

// {"ok","checks"}, or the error's display text.
runtime::Task<std::expected<srv::HealthStatus, std::string>> server_check_health(
    std::shared_ptr<srv::TavikServerClient> client) {
    auto health = co_await srv::check_health(*client);
    if (!health) co_return std::unexpected(health.error().to_string());
    co_return std::move(*health);
}

}  // namespace

}  // namespace tavik::commands::server

namespace tavik::commands {

Result<void> register_server_reachability_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "server_check_auth", &server::server_check_auth,
                                       ipc::arg::state<tavik::server::TavikServerClient>("client"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "server_check_health", &server::server_check_health,
                             ipc::arg::state<tavik::server::TavikServerClient>("client"));
}

}  // namespace tavik::commands
