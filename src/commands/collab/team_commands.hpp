#pragma once
// The collaboration module's team commands: a team project's default
// access, reviews, sharing the open project with a team and the import
// proposals of the open project's production tracker.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::collab {

Result<void> register_team_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::collab
