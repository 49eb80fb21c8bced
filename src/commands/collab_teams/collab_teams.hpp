#pragma once
// The page's team administration, farm and model-settings commands: thin
// pass-throughs to the team call that answer the server's JSON unchanged
// (an empty answer as null) or the failure's display text.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::collab_teams {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::collab_teams
