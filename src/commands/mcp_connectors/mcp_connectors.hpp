#pragma once
// The "mcp_connector_" commands: the page reads the connectors' status,
// signs accounts in and out, selects, renames and removes saved accounts,
// lists a connector's tools and calls one. Failures reach the page as one
// plain English text; every change of saved accounts ends with
// "mcp-connector-accounts-changed".

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::mcp_connectors {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::mcp_connectors
