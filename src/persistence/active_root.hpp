#pragma once
// The folder of the project open in a window, for commands that must check
// that the page still means the project it believes is open.

#include <optional>
#include <string>

#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project::media_actions {

// The folder holding the project's `.tavik` folder, taken from its entry
// file path; nothing when the project has no such path.
std::optional<std::string> project_root_of(const types::ProjectState& project);

// The same, read under the window's project lock (released before return).
runtime::Task<std::optional<std::string>> active_project_root(state::app::AppState& app);

}  // namespace tavik::commands::project::media_actions
