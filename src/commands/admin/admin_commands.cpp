#include "commands/admin/admin_commands.hpp"

#include <expected>
#include <memory>
#include <string>

#include "ipc/bind.hpp"
#include "runtime/runtime.hpp"
#include "server/admin.hpp"
#include "server/client.hpp"

namespace tavik::commands::admin {

namespace {

runtime::Task<std::expected<ipc::JsonText, std::string>> admin_get_dashboard_data(
    std::shared_ptr<server::TavikServerClient> client) {
    auto data = co_await server::get_admin_dashboard_data(*client);
    if (!data) co_return std::unexpected(data.error().to_string());
    co_return ipc::JsonText{std::move(*data)};
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "admin_get_dashboard_data", &admin_get_dashboard_data,
                             ipc::arg::state<server::TavikServerClient>("serverClient"));
}

}  // namespace tavik::commands::admin
