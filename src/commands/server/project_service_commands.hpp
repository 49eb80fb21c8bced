#pragma once
// The page's server-side project services: the signed-in user's project
// records, a team project's message channels, prompt enhancement and
// overlay placement. Each command is one client operation; a failure
// answers the error's display text.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_project_service_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
