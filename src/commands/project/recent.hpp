#pragma once
// Registers the home screen's eight project-list commands (persistence/recent/recent.hpp).

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

Result<void> register_recent_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
