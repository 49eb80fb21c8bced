#pragma once
// Which scene folders the page may change: those of the project open in
// its window. The page sends back the folder it was given, so the folder's
// text is the answer; it is checked canonically (links followed) against
// the project's folder, component by component, so neither "..", a link
// nor a "scene.json" that is a link out of the project reaches a file
// elsewhere.

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::previz {

// The canonical form of `folder` when it lies inside the canonical
// folder of the window's open project and it holds a regular file
// "scene.json" whose own canonical path lies there too; otherwise
// EditRejected "<folder> is not a scene of the open project" (also when a
// path cannot be made canonical). The project folder comes from the agent
// tools' workspace_root, whose AgentToolRejected "no project open" and "open
// project is not a canonical workspace" pass unchanged.
runtime::Task<Result<std::string>> project_scene(state::app::AppState& state, std::string folder);

}  // namespace tavik::commands::previz
