#pragma once
// Under which server project id the project of a window lives on the product
// server. The one way every server feature gets that id: a team project's id
// is its local id (no server call); a personal project's comes from the
// window's link cache, from the link stored in its sidecar, or from
// enrolment on the server, in that order. All runs in the process are
// serialised by ENSURE_LOCK.

#include <optional>
#include <string>

#include "bridge/sidecar/server_link.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "state/local_project_repository/ownership.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

inline constexpr std::string_view kServerSyncDoneEvent = "server-sync-done";

// The server project id of the window's project, enrolling the project on
// the server when it has none yet. `bearer` is the account the caller's
// whole operation runs under; without one the run captures its own.
runtime::Task<Result<std::string>> ensure_server_project_id_inner(platform::AppHandle& app,
                                                                  state::app::AppState& state,
                                                                  const server::TavikServerClient& client,
                                                                  const server::AccountBearer* bearer);

// The ownership the local catalogue records for the project.
Result<state::local_project_repository::CatalogProjectOwnership> catalog_project_ownership(
    platform::AppHandle& app, const types::project_model::ProjectId& project_id);

// True when the stored link belongs to another server or account (or does
// not say which) and must not be reused. Exact comparisons.
bool generation_link_disposition(const bridge::sidecar::ServerLink& link, std::string_view origin,
                                 std::string_view account_id);

// The Io error of a failed Project Sync binding write.
TavikError repository_binding_error(std::string_view message);

// UUID version 5 of the account id under the local project id as namespace,
// hyphenated lower case: the same project and account give the same id.
std::string derived_server_project_id(const types::project_model::ProjectId& project_id,
                                      std::string_view account_id);

}  // namespace tavik::commands::project
