#include "dreamina_install/connector_install_command.hpp"

#include <fmt/format.h>

#include "dreamina_install/dreamina_install.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"

namespace tavik::dreamina {

runtime::Task<std::expected<void, std::string>> mcp_connector_install(platform::AppHandle* app,
                                                                      mcp_connector::ConnectorId id) {
    if (id != mcp_connector::ConnectorId::dreamina) {
        co_return std::unexpected(fmt::format("{} does not need local setup", mcp_connector::label(id)));
    }
    InstallProgressFn report = [app](const InstallProgress& progress) {
        app->emit_all("mcp-connector-install-progress", nlohmann::json::parse(progress.to_json()));
    };
    auto installed = co_await ensure_installed(std::move(report));
    if (!installed) co_return std::unexpected(installed.error());
    co_return std::expected<void, std::string>{};
}

Result<void> register_install_command(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "mcp_connector_install", &mcp_connector_install, ipc::arg::app("app"),
                             ipc::arg::json<mcp_connector::ConnectorId>("id"));
}

}  // namespace tavik::dreamina
