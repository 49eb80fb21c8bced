#pragma once
// Reload from disk: the window drops its in-memory project and reads the
// project again from its folder's managed `.tavik/`, with the clip names the
// catalogue keeps for its media, and records what it read with the
// catalogue. Everything that described the old copy goes with it: undo
// history, timeline journal, dirty marks, the writer's record of written
// files and the time of the last history commit.
//
//   auto project = co_await reload_project_from_disk(&app, session);

#include <filesystem>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class LocalProjectCatalog;
class ProjectSession;
}  // namespace tavik::state
namespace tavik::state::app {
class AppState;
enum class ProjectStorageMode : std::uint8_t;
}  // namespace tavik::state::app
namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::history {

// The project under `root` as its managed folder holds it. ProjectCorrupted
// "Reverted workspace failed to reload: {}" when the folder cannot be merged.
// Without `project_id` the media-bin index gives the clip names; with one the
// catalogue's asset metadata "clip_name" does (a string sets it, absent or
// null clears it, any other type is Serialization), and the index is not
// read. An unavailable catalogue or unreadable asset rows: ProjectRepository.
runtime::Task<Result<types::ProjectState>> reload_project_state(
    std::filesystem::path root, const state::LocalProjectCatalog& catalog,
    std::optional<types::project_model::ProjectId> project_id);

// Installs `reloaded` in the window, the caller holding its lifecycle lock:
// undo history (open group included) and journal cleared, project replaced,
// sequence version raised, `mode` installed, written-file record and dirty
// marks emptied, last-commit time forgotten. Answers a copy of `reloaded`.
// Never fails.
runtime::Task<types::ProjectState> apply_reloaded_project_locked(state::app::AppState& state,
                                                                 types::ProjectState reloaded,
                                                                 state::app::ProjectStorageMode mode);

// The IPC command. Versioning "no project is open — open or create a project
// first" without a history store; otherwise the errors of the reload, the
// storage-mode detection and the catalogue, each leaving the window exactly
// as it was. On success every window hears "history-updated" (null) and a
// project sync flush starts in the background.
runtime::Task<Result<types::ProjectState>> reload_project_from_disk(platform::AppHandle* app,
                                                                    std::shared_ptr<state::ProjectSession> session);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::history
