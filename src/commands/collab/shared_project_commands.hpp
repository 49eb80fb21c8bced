#pragma once
// The page's commands of team projects reaching this device: what access
// the user's teams have to a project, its shared canvas, its grants and
// reviews, and opening or preparing it as a local folder.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::collab {

Result<void> register_shared_project_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::collab
