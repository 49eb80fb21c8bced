#pragma once
// The one Project Sync status record the page shows, computed afresh from
// the catalogue's sync bookkeeping, the live overlay and the team authority
// table, and its event "project-sync-state-changed". Every event carries a
// whole status, never a change.
//
// The status word is the first rule that holds: no account → "local-only";
// the failure text exactly "conflict" → "conflict"; a view-only overlay →
// "view-only"; a failure text or failed changes → "failed"; pending work →
// "pending"; else "synced". A team project is only "synced" while its
// settings head, its cached workspace collection and this session's team
// authority all agree; otherwise it shows "failed" with
// "authority-unverified".

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "server/project_sync_overlay.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}  // namespace tavik::state::local_project_repository

namespace tavik::commands::project::project_sync {

struct ProjectSyncStatusPayload {
    std::optional<types::project_model::ProjectId> project_id;
    std::string mode = "local-only";
    std::string scope = "project-wide";
    std::uint32_t pending_changes = 0;
    std::uint32_t failed_changes = 0;
    std::optional<std::string> last_error;
    bool documents_changed = false;
    std::optional<std::uint64_t> authority_epoch;
    std::optional<nlohmann::json> transfer;
    std::map<std::string, nlohmann::json> media;
    std::uint32_t fonts_arriving = 0;
    std::uint32_t fonts_failed = 0;
};

// camelCase keys; "transfer", "media" and the font counts only when set.
nlohmann::json to_json(const ProjectSyncStatusPayload& payload);

// Everything one status is computed from, once read.
struct ProjectSyncStatusInputs {
    const state::local_project_repository::ProjectSyncState& state;
    bool team_scope_verified = true;  // always true for a personal project
    ProjectWideSync overlay;
    std::uint32_t waiting_saves = 0;
    WaitingProductionEdits waiting_edits;
    std::optional<std::uint64_t> authority_epoch;
};

// The counts, failure text and status word from the inputs.
ProjectSyncStatusPayload compose_status(const ProjectSyncStatusInputs& inputs,
                                        const std::optional<std::string>& failure);

// The status of one project from its stored sync state; `failure` becomes
// "lastError" when given. Blocking (catalogue reads).
Result<ProjectSyncStatusPayload> verified_payload(
    const std::shared_ptr<state::local_project_repository::SqliteProjectRepository>& repository,
    const state::local_project_repository::ProjectSyncState& state, const std::optional<std::string>& failure);

// The status of a project by id, including a team project that has no
// synced state yet ("failed" with "activation-required").
runtime::Task<Result<ProjectSyncStatusPayload>> sync_status_for_project(platform::AppHandle& app,
                                                                        types::project_model::ProjectId project_id,
                                                                        std::optional<std::string> failure);

// The status of the window's project, or of "no project".
runtime::Task<Result<ProjectSyncStatusPayload>> sync_status_for_active(platform::AppHandle& app,
                                                                       state::app::AppState& state,
                                                                       std::optional<std::string> failure);

// Sends the payload to every page and answers it; a failed send is ignored.
ProjectSyncStatusPayload emit_status(platform::AppHandle& app, ProjectSyncStatusPayload payload);

// Sends the payload, stamped with `epoch`, only while that team authority
// flight is current; the check and the send are one step under the table's
// lock, so no invalidation comes between them. An epoch of 0 sends nothing.
std::optional<ProjectSyncStatusPayload> emit_status_if_current_team_authority(
    platform::AppHandle& app, const types::project_model::ProjectId& project_id, std::uint64_t epoch,
    ProjectSyncStatusPayload payload);

// Invalidates the flight and, while the project is still the window's,
// sends its status with `message`; answers what was sent.
runtime::Task<std::optional<ProjectSyncStatusPayload>> emit_project_sync_failure_for_project(
    platform::AppHandle& app, state::app::AppState& state, types::project_model::ProjectId project_id,
    std::uint64_t epoch, std::string message);

// The failure status when one was sent, else the plain current status.
runtime::Task<Result<ProjectSyncStatusPayload>> team_failure_status_or_current(
    platform::AppHandle& app, state::app::AppState& state, types::project_model::ProjectId project_id,
    std::uint64_t epoch, std::string message);

// The failure a status keeps after a flush: none once nothing is pending or
// failed; else the given failure, or the stored one.
std::optional<std::string> retained_flush_error(const state::local_project_repository::ProjectSyncState& state,
                                                const std::optional<std::string>& failure);

}  // namespace tavik::commands::project::project_sync
