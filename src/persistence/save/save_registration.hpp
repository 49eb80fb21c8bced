#pragma once
// After a save has written a workspace folder, the local catalogue is told:
// the project row and its folder, the asset locations and the path bindings
// then describe what was just written. A project the catalogue knows at
// another folder is never moved here by a save: the save fails with the
// location error and the user confirms a relocation (or forks a copy)
// explicitly.
//
//   co_await register_workspace_snapshot(plan.path_bindings, catalog, snapshot, root, id, canvas_text);

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_repository/contract.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// A known project is registered again at `root` (now as last opened) once
// the catalogue agrees it lives there; then the adopted registration is
// refreshed with the snapshot's assets and `path_bindings`, or the folder is
// adopted when the catalogue holds no adoption of it. With `canvas` (the AI
// Studio graph a save carried into a new folder, as JSON text) the folder is
// always adopted, taking that graph. An unparsable `canvas` fails before the
// catalogue is touched; a later failure keeps what earlier steps committed.
runtime::Task<Result<void>> register_workspace_snapshot(
    std::vector<state::local_project_repository::ProjectPathBinding> path_bindings,
    const state::LocalProjectCatalog& catalog, const types::ProjectState& snapshot, std::filesystem::path root,
    types::project_model::ProjectId project_id, std::optional<std::string> canvas);

}  // namespace tavik::commands::project
