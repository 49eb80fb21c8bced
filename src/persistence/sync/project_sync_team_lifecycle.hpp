#pragma once
// Binding a window's team project to its project on the product server and
// bringing it in step with the team, in one run: the folder's durable link
// is checked (.tavik/meta.json names the team, the realm and the account),
// the server confirms the account may edit the project (or a pending
// bootstrap is finished first), the catalogue is set "synced" for the
// account, the team's settings document is seeded or read and the local
// settings follow it, the team's workspace list is cached, the link is
// marked "ready" and the verified status goes to the page.
//
// Every catalogue write runs only while the run's team authority flight is
// current; a run whose flight was superseded (or whose project left the
// window) ends as a stale activation without writing more, which callers
// take as a quiet end. Lock order: the project's team authority ordering
// lock, the window's project sync mutex, the lifecycle lock (short
// stretches only); no server exchange runs under the lifecycle lock.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "persistence/sync/project_sync_team_failure.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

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

// The whole binding, with the ordering lock already held by the caller and
// `epoch` its flight. Captures a bearer when none is given. True when the
// team's settings replaced the local ones in this run.
runtime::Task<std::expected<bool, TeamSyncFailure>> configure_team_project_sync_inner(
    platform::AppHandle& app, state::app::AppState& state, const server::TavikServerClient& client,
    types::project_model::ProjectId project_id, std::optional<server::AccountBearer> bearer, std::uint64_t epoch);

// Takes the project's ordering lock (its failure text as Io), begins a
// flight and runs the binding; a failure as into_tavik gives it.
runtime::Task<Result<void>> configure_team_project_sync_with_account(platform::AppHandle& app,
                                                                     state::app::AppState& state,
                                                                     const server::TavikServerClient& client,
                                                                     std::optional<server::AccountBearer> bearer,
                                                                     std::string project_id);

// What activation makes of the binding: done (with whether the team's
// settings were adopted) or a short failure code for the status.
struct TeamActivationOutcome {
    bool adopted_settings = false;
    std::optional<std::string> failure_code;
    // The flight the run began: a failure status is shown only while it is
    // still the current one (0 when no run took place).
    std::uint64_t epoch = 0;
};

// For a team project of the catalogue: the binding under the ordering lock
// with a captured bearer. A stale run is done without adopted settings. A
// failure is the outcome's code when the project had a sync state before or
// the code is "server-rebind-required", else the error. A project without
// an owning team is done at once.
runtime::Task<Result<TeamActivationOutcome>> configure_active_team_if_required(
    platform::AppHandle& app, state::app::AppState& state, const server::TavikServerClient& client,
    types::project_model::ProjectId project_id);

}  // namespace tavik::commands::project
