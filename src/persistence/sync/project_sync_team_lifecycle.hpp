#pragma once
// Binding a window's team project to Project Sync with a captured account.
//
// Only the checks every binding makes are here so far: the window must still
// hold the project, and the captured account must still be the signed-in
// one. The sync state itself (flights, ordering, the catalogue's sync rows)
// is recorded once team sync lands; until then a bound project syncs nothing.

#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::state::app {
class AppState;
}

namespace tavik::server {
class TavikServerClient;
struct AccountBearer;
}  // namespace tavik::server

namespace tavik::commands::project {

// EditRejected "Project Sync activation belongs to a project that is no
// longer open" when the window holds another project (or none); EditRejected
// "team project account or server changed before sync" when `bearer` is no
// longer the signed-in account on the configured server.
runtime::Task<Result<void>> configure_team_project_sync_with_account(platform::AppHandle& app,
                                                                     state::app::AppState& state,
                                                                     const server::TavikServerClient& client,
                                                                     const server::AccountBearer& bearer,
                                                                     std::string project_id);

}  // namespace tavik::commands::project
