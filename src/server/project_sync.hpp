#pragma once
// What saves and reloads tell Project Sync: the window project's sync status
// for the page, and a request for a background flush. The flush itself is
// the sync engine's, which installs it when its commands are registered;
// before that a flush request does nothing.
//
// Background flushes of one window coalesce: at most one runs and one
// waits. A request while one waits adds nothing, since the waiting run
// starts after the request and so sees everything the request was for;
// every request is thus followed by a whole flush that starts after it,
// and a burst of saves costs two runs, not one per save.
//
//   co_await emit_current_project_sync_state(app, state);   // after a save
//   spawn_project_sync_flush(app, state);

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project::project_sync {

inline constexpr std::string_view PROJECT_SYNC_STATE_EVENT = "project-sync-state-changed";

// Sends the window project's sync status as PROJECT_SYNC_STATE_EVENT.
// Never fails: a status that cannot be computed is logged at debug level
// ("Project Sync state emit deferred") and nothing is sent.
runtime::Task<void> emit_current_project_sync_state(platform::AppHandle& app, state::app::AppState& state);

// One flush of a window's project, its failures logged by itself.
using ProjectSyncFlushRun = runtime::Task<void> (*)(platform::AppHandle& app, state::app::AppState& state);

// The flush every request below runs; installing again replaces it.
void install_project_sync_flush(ProjectSyncFlushRun run);

// Starts a background flush of the window's project and returns at once; a
// window that is not one of the registered project sessions is left alone.
void spawn_project_sync_flush(platform::AppHandle& app, state::app::AppState& state);

// Runs one flush of the window's project and ends when it is done.
runtime::Task<void> run_project_sync_flush(platform::AppHandle& app, state::app::AppState& state);

}  // namespace tavik::commands::project::project_sync
