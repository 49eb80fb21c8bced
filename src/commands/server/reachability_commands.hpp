#pragma once
// The settings page's checks: `server_check_auth` (is this client accepted)
// and `server_check_health` (is the server up). Registration only; see
// config_commands.hpp for why it is declared in tavik::commands.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_server_reachability_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
