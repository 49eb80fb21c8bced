#pragma once
// The project folder the agent's tools work in.

#include <filesystem>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::workspace_path {

// The folder that holds the open project's `.tavik` folder, read under the
// project's read lock. AgentToolRejected "no project open" when the project
// has no saved location, "open project is not a canonical workspace" when
// its path is no workspace entry.
runtime::Task<Result<std::filesystem::path>> workspace_root(state::app::AppState& state);

}  // namespace tavik::commands::agent_tools::workspace_path
