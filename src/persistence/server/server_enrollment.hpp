#pragma once
// Enrolling the open project on the product server takes several awaits,
// during which the window may close its project, open another one or save
// an unsaved one elsewhere. The flow therefore captures its target at the
// start and, before recording any link, checks under the project's
// lifecycle lock that the window still shows exactly that project at that
// entry path: a link is never written into, or cached for, another project.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/projects.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

struct ServerEnrollmentTarget {
    types::project_model::ProjectId project_id;  // the durable id
    std::string name;                            // "Untitled" for a blank name
    std::optional<std::filesystem::path> entry_path;
};

runtime::Task<Result<ServerEnrollmentTarget>> capture_server_enrollment_target(state::app::AppState& state);

// The caller holds the project's lifecycle lock.
runtime::Task<Result<void>> require_current_enrollment_target(state::app::AppState& state,
                                                              const ServerEnrollmentTarget& target);
// Takes the lifecycle lock itself.
runtime::Task<Result<void>> validate_enrollment_target(state::app::AppState& state,
                                                       const ServerEnrollmentTarget& target);

// Writes the link into the project's sidecar (when it has an entry path)
// and caches it, all under the lifecycle lock.
runtime::Task<Result<void>> install_server_link_for_target(state::app::AppState& state,
                                                           const ServerEnrollmentTarget& target,
                                                           std::string server_project_id, std::string last_synced_at,
                                                           std::string server_origin, std::string account_id);
// Only caches the link, under the lifecycle lock.
runtime::Task<Result<void>> install_cached_link_for_target(state::app::AppState& state,
                                                           const ServerEnrollmentTarget& target,
                                                           std::string server_project_id, std::string server_origin,
                                                           std::optional<std::string> account_id);

// Makes sure the server holds a project with `id`: looks it up first and
// creates it only when the server does not know it (a refused id is
// BadStatus 409).
runtime::Task<std::expected<server::ProjectRecord, server::ServerError>> enroll_by_id(
    const server::TavikServerClient& client, const server::AccountBearer& bearer, std::string id, std::string name);

}  // namespace tavik::commands::project
