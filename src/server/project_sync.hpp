#pragma once
// What saves and reloads tell Project Sync: the window project's sync status
// for the page, and a request for a background flush. The flush itself
// arrives with the sync engine; until then a flush request is a no-op.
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

// Starts a background flush of the window's project and returns at once.
void spawn_project_sync_flush(platform::AppHandle& app, state::app::AppState& state);

// Runs one flush of the window's project and ends when it is done.
runtime::Task<void> run_project_sync_flush(platform::AppHandle& app, state::app::AppState& state);

}  // namespace tavik::commands::project::project_sync
