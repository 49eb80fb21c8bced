#pragma once
// The page's commands for the product-server settings: `server_get_config`
// answers them, `server_set_config` writes them to "server.json" and
// applies them.
//
// The handlers live in tavik::commands::server; only the registration is
// declared here, in tavik::commands, because a visible namespace
// commands::server would capture the unqualified `server::` names that the
// other command headers use for tavik::server.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_server_config_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
