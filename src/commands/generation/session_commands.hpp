#pragma once
// The page's generation-session commands: get and update on the configured
// server, list, create and delete bound to the calling window's project and
// the signed-in account.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::generation {

Result<void> register_session_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::generation
