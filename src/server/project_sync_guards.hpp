#pragma once
// The checks every long Project Sync operation starts with and repeats, and
// the short texts a failed server call leaves in the sync status.
//
// An operation on the open project runs, in this order: active_project_id
// (the project it will work on), require_expected_project_id when the page
// named one, the window's project sync mutex, the catalogue (catalog_error
// when it is unavailable), and require_active_sync_project after every later
// wait for the lifecycle lock, so nothing is written into a project other
// than the one it started on. The project id's read lock is held only long
// enough to copy or compare, never across a wait.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
class RepositoryError;
}  // namespace tavik::state::local_project_repository
namespace tavik::server {
struct ServerError;
}

namespace tavik::commands::project::project_sync {

// The window's project, or EditRejected "No project is open".
runtime::Task<Result<types::project_model::ProjectId>> active_project_id(state::app::AppState& state);

// ProjectRepository "Project changed while Project Sync was activating"
// unless `project_id` is still the window's project.
runtime::Task<Result<void>> require_active_sync_project(state::app::AppState& state,
                                                        const types::project_model::ProjectId& project_id);

// An operation that has started: the project it works on, and the window's
// project sync mutex, held until the operation drops it.
struct StartedSyncOperation {
    types::project_model::ProjectId project_id;
    runtime::AsyncMutex::Guard sync_lock;
};

// The first guards in their order: active_project_id, require_expected_
// project_id when the page named a project, then the window's project sync
// mutex (waiting behind any operation that holds it). A refused start
// never takes the mutex.
runtime::Task<Result<StartedSyncOperation>> start_project_sync_operation(state::app::AppState& state,
                                                                         std::optional<std::string> expected);

// EditRejected "Project changed before Project Sync could start" unless the
// page's id is the project's lower-case hyphenated text, byte for byte.
Result<void> require_expected_project_id(const types::project_model::ProjectId& project_id,
                                         std::string_view expected);

// ProjectRepository with the catalogue's reason, or "local project catalog
// unavailable" when it gave none.
TavikError catalog_error(const std::optional<std::string>& reason);

// ProjectRepository with a catalogue failure's text, or with a text of the
// sync engine's own.
TavikError sync_repository_error(const state::local_project_repository::RepositoryError& error);
TavikError sync_repository_error(std::string text);

// The project's ownership from the catalogue listing; "project {} is not
// registered" when it has no entry. Blocking: runs on the blocking pool.
Result<state::local_project_repository::CatalogProjectOwnership> project_ownership(
    state::local_project_repository::SqliteProjectRepository& repository,
    const types::project_model::ProjectId& project_id);

// The short text a status shows for a failed server call: "offline" for no
// answer or 429, "account-mismatch" for a changed sign-in, "conflict" for
// 409, else the error's display text.
std::string sync_error_message(const server::ServerError& error);

// The error of a sync step's server call: Io "Project Sync is offline" for
// no answer or 429, else Io "Could not {action}: {error}".
TavikError team_sync_server_failure(std::string_view action, const server::ServerError& error);

}  // namespace tavik::commands::project::project_sync
