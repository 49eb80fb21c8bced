#pragma once
// Recovery from an auto-save: the window's project becomes the auto-saved
// one, with an empty undo history and no dirty files.
//
//   recover_from_autosave_impl(app, state, path)   dispatches on the window
//   recover_legacy(state, path, own_project)       a legacy autosave file
//   recover_multifile(state, catalog, root, snap)  a workspace snapshot
//
// A workspace recovery stages a copy of the snapshot, checks it loads, swaps
// it in through the restore transaction, carries over what the old tree
// holds that snapshots never do (the lock, history, trash, generated media,
// committed proxies), reloads the project from it and installs it; any
// failure after the swap rolls the transaction back.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::state::app {
class AppState;
enum class ProjectStorageMode : std::uint8_t;
}  // namespace tavik::state::app

namespace tavik::commands::auto_save {

// `<root>` when the path's parent is named "autosave" and that folder's
// parent ".tavik"; compared exactly, nothing read from disk.
std::optional<std::filesystem::path> workspace_root_of_snapshot(const std::filesystem::path& path);

// Copies into `live_tavik` the files and links of the snapshot's generated
// media (`ai-studio/media`, `agent/chat-media`) that the live tree lacks;
// nothing live is overwritten or removed. Io "read {}: {}", "read link {}:
// {}", "copy {}: {}". Blocks on the files.
Result<void> restore_snapshot_only_media(const std::filesystem::path& snapshot,
                                         const std::filesystem::path& live_tavik);

// Lays the catalogue's timeline document of the project over `project`;
// nothing to do without a catalogue, an id or a stored timeline.
Result<void> apply_catalog_timeline(const state::LocalProjectCatalog* catalog,
                                    const std::optional<types::project_model::ProjectId>& project_id,
                                    types::ProjectState& project);

// Installs a recovered project: the undo history is emptied, the project
// replaced, the window marked as holding a project, the storage mode set and
// the dirty-file marks cleared. The caller holds the project lifecycle lock.
runtime::Task<void> apply_recovered_project_locked(state::app::AppState& state, types::ProjectState project,
                                                   state::app::ProjectStorageMode mode);
// The same, waiting for the lifecycle lock itself.
runtime::Task<void> apply_recovered_project(state::app::AppState& state, types::ProjectState project,
                                            state::app::ProjectStorageMode mode);

// Reads a legacy autosave file (timeline text, or the project as JSON) and
// its optional ".meta" sidecar, and installs the project. When a legacy
// project is open, `own_project` is its file: only its autosave copy is
// read, and the recovered project keeps that file as its path.
runtime::Task<Result<types::ProjectState>> recover_legacy(state::app::AppState& state, std::filesystem::path autosave,
                                                          std::optional<std::filesystem::path> own_project);

// Restores the snapshot at `snapshot` into the workspace at `root`.
runtime::Task<Result<types::ProjectState>> recover_multifile(state::app::AppState& state,
                                                             std::optional<state::LocalProjectCatalog> catalog,
                                                             std::filesystem::path root,
                                                             std::filesystem::path snapshot);

// The body of `recover_from_autosave`.
runtime::Task<Result<types::ProjectState>> recover_from_autosave_impl(platform::AppHandle* app,
                                                                      state::app::AppState& state,
                                                                      std::string autosave_path);

}  // namespace tavik::commands::auto_save
