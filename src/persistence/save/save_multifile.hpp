#pragma once
// The multi-file save: the open project of one window written into a
// workspace folder, either the folder it lives in or another one (Save As,
// or the first save of a project that has none). One call
//
//   1. prepares: creates the folder, decides whether it is the project's own
//      (through links: one folder is one folder) and, for another folder,
//      carries the AI Studio graph over;
//   2. takes the lifecycle locks of every folder involved, in canonical
//      order, waiting at most 5 seconds for each;
//   3. checks the destination (the layout gate for the own folder, an empty
//      target for another) and the catalogue's record of its location;
//   4. freezes the project, renders every file, records the timeline with
//      its media and the project settings as one catalogue commit (a kill
//      leaves the catalogue before or after it, never half of it), writes the
//      files atomically (a journal completes a write cut short among its
//      renames), copies the side files (bin index, import records, graph)
//      and releases the locks;
//   5. registers the folder, applies the save to the live project (an edit
//      made meanwhile keeps it unsaved), moves the media cache, restarts the
//      watcher, commits the history and records the recent project.
//
//   auto saved = co_await save_multifile(root, state, app, catalog, canvas);
//
// The caller holds the project's lifecycle lock for the whole call.

#include <filesystem>
#include <optional>
#include <string>

#include "persistence/save/save_commit.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "state/local_project_catalog.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

// Saves the window's project into `root`. Without `app` no watcher is
// started, no event sent and no recent project added; without `catalog`
// every catalogue step is skipped. `canvas` (the AI Studio graph as JSON
// text) is carried only into another folder. `now` is the clock of the
// history commit's amend window.
runtime::Task<Result<void>> save_multifile(std::filesystem::path root, state::app::AppState& state,
                                           platform::AppHandle* app, std::optional<state::LocalProjectCatalog> catalog,
                                           std::optional<std::string> canvas,
                                           SaveCommitClock now = std::chrono::steady_clock::now);

}  // namespace tavik::commands::project
