#pragma once
// Turning a legacy single-file project into a multi-file workspace in the
// folder that holds the file: that folder gets a new `.tavik` with the split
// project, a new project id, the ancillary files and the media bin index.
// The legacy file and its sidecar are never touched; nothing is registered.
//
//   auto root = co_await convert_to_multifile_materialization(state, "/films/show.tavik", true);
//   // *root == "/films"; with `true` the window now shows the converted project

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// Under the folder's lifecycle lock (tried, never awaited), into a folder
// without `.tavik` or restore leftovers. Answers the folder as text (lossy
// UTF-8). With `install`, the project read back from the folder replaces
// the window's project (install_converted_workspace) once the folder lock
// is released; the window is changed only after the read-back succeeded. Io "Legacy project file not
// found: {}", "Not a file: {}", "Unsupported legacy format (expected .tavik
// or .tavikproj): {}", "Legacy file has no parent directory: {}", "create
// {}: {}", "write {}: {}"; ProjectCorrupted "Converted workspace failed
// validation: {}"; the lock, empty-target, reader and writer errors. Files
// written before a failure stay. `app` serves the install's companions.
runtime::Task<Result<std::string>> convert_to_multifile_materialization(state::app::AppState& state,
                                                                        std::string tavik_file_path, bool install,
                                                                        platform::AppHandle* app = nullptr);

// `autosave/` and `cache/` in `sidecar`, then its ancillary files. Blocking.
Result<void> scaffold_ancillary_files(const std::filesystem::path& sidecar);

// Reads the workspace at `root` back, lays its bin index over the media and
// installs it into the window as an open installs a project: the previous
// project's session lock released, the split workspace with `project_id`,
// its history store and an empty undo history and journal, then the open's
// companions (session lock, watchers, fonts, bin mirror, proxies). Nothing
// of the window changes when the read fails.
runtime::Task<Result<void>> install_converted_workspace(platform::AppHandle* app, state::app::AppState& state,
                                                        std::filesystem::path root,
                                                        types::project_model::ProjectId project_id);

runtime::Task<Result<std::string>> convert_to_multifile(platform::AppHandle* app,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string tavik_file_path);

Result<void> register_convert_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
