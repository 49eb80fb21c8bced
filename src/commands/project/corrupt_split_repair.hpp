#pragma once
// Back Up and Repair for a split workspace whose entry file was overwritten
// with inline content while its sequence files stayed: the workspace is
// snapshotted under .tavik/autosave/, the entry is rebuilt (from the
// window's project and the orphan sequence file, or from the project's
// internal history), read back as a valid split workspace and installed in
// the window like a reload from disk (undo and journal cleared).

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

struct RepairPaths {
    std::filesystem::path dot_folder;  // <root>/.tavik
    std::filesystem::path entry;       // <root>/.tavik/project.tavik
    // From the root as the page sent it, unresolved.
    static RepairPaths from_root(const std::string& root);
};

// The open project's entry must name the requested root (both resolved).
Result<void> require_matching_repair_target(const std::string& open_entry_path, const std::string& requested_root);

runtime::Task<Result<types::ProjectState>> repair_corrupt_split_entry_inner(std::shared_ptr<state::app::AppState> state,
                                                                            std::string root);

runtime::Task<Result<types::ProjectState>> repair_corrupt_split_entry(std::shared_ptr<state::ProjectSession> session,
                                                                      std::string workspace_root);

Result<void> register_repair_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project
