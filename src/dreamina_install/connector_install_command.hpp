#pragma once
// `mcp_connector_install`: the page's request to set a connector up on
// this machine. Only Dreamina needs anything (its managed tool); every
// other connector is told so.

#include <expected>
#include <string>

#include "base/error.hpp"
#include "mcp_connector/connector_id.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::dreamina {

// Installs the managed tool when no version is installed, reporting each
// step as "mcp-connector-install-progress" to every window.
runtime::Task<std::expected<void, std::string>> mcp_connector_install(platform::AppHandle* app,
                                                                      mcp_connector::ConnectorId id);

Result<void> register_install_command(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::dreamina
