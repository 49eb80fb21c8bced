#pragma once
// The save without a dialog: save-on-edit, the agent's save tool and the
// live timeline sync save the window's project back to the place it already
// has, after checking that the caller may write it.
//
//   auto remaining = co_await save_current(app, state, /*remote_applied=*/false);
//   // *remaining: edits arrived during the save, the project is still unsaved

#include <memory>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

// Saves the window's current project to its recorded path under its
// lifecycle lock. Refused (AgentToolRejected) when the window switched
// projects while waiting for the lock, when the project was never saved,
// and, unless `remote_applied` (the save mirrors changes just received from
// the server), when `require_save_authority` refuses. Answers the project's
// unsaved-changes flag after the save. After a success the page gets the
// sync state and a sync flush starts; after a failure neither.
runtime::Task<Result<bool>> save_current(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                         bool remote_applied);

// Whether the window's current project may be saved: a personal project of
// the catalogue always; a team project only with a durable server binding
// that matches the project, its team and the signed-in account's server,
// and when the server grants that account "manage" or "edit". Refusals are
// AgentToolRejected; a catalogue failure is ProjectRepository.
runtime::Task<Result<void>> require_save_authority(platform::AppHandle& app, state::app::AppState& state,
                                                   const state::LocalProjectCatalog& catalog);

}  // namespace tavik::commands::project
