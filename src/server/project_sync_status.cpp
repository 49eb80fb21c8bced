#include "server/project_sync_status.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_authority.hpp"
#include "platform/app_handle.hpp"
#include "server/project_sync.hpp"
#include "server/project_sync_guards.hpp"
#include "server/project_sync_overlay.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

constexpr std::string_view kStatusLogTarget = "tavik_app_lib::commands::project::project_sync_status";

nlohmann::json status_optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Whether a team project's synced state rests on what this session has
// confirmed: its settings head matches the stored document and origin, the
// team's workspace collection is cached, and the flight is verified for
// the account. Personal (and unknown) projects are always verified.
Result<bool> team_scope_authority_verified(const std::shared_ptr<repo::SqliteProjectRepository>& repository,
                                           const repo::ProjectSyncState& state,
                                           const repo::CatalogProjectOwnership& ownership) {
    const auto* team = ownership.team();
    if (team == nullptr) return true;
    const auto* synced = state.mode.synced();
    if (synced == nullptr || !state.server_origin) return false;
    auto document = repo::load_project_document_by_key(*repository, state.project_id, DocumentKind::ProjectSettings, "");
    if (!document) return std::unexpected(sync_repository_error(document.error()));
    if (!*document) return false;
    repo::SqliteProjectSync sync(repository);
    auto head = sync.project_sync_head(state.project_id, (*document)->document_id);
    if (!head) return std::unexpected(sync_repository_error(head.error()));
    if (!*head) return false;
    if ((*head)->local_revision_number != (*document)->revision || (*head)->content_hash != (*document)->content_hash ||
        (*head)->server_origin != *state.server_origin) {
        return false;
    }
    auto cached = repo::cached_team_workspace_collection(*repository, state.project_id, synced->account_id,
                                                         team->team_id, *state.server_origin);
    if (!cached) return std::unexpected(sync_repository_error(cached.error()));
    if (!*cached) return false;
    return current_session_verified_team_authority(state.project_id, synced->account_id, *state.server_origin);
}

std::string_view status_mode(const repo::ProjectSyncState& state, const ProjectWideSync& overlay,
                             const ProjectSyncStatusPayload& payload) {
    if (state.mode.synced() == nullptr) return "local-only";
    if (payload.last_error && *payload.last_error == "conflict") return "conflict";
    if (overlay.view_only) return "view-only";
    if (payload.last_error || payload.failed_changes > 0) return "failed";
    const bool media_work = overlay.media_outstanding > 0 || overlay.timeline_unsent;
    if (payload.pending_changes > 0 || media_work || overlay.media_pass_running) return "pending";
    return "synced";
}

ProjectSyncStatusPayload no_project_sync_status(std::optional<std::string> failure) {
    ProjectSyncStatusPayload payload;
    payload.last_error = std::move(failure);
    return payload;
}

}  // namespace

nlohmann::json to_json(const ProjectSyncStatusPayload& payload) {
    nlohmann::json out{
        {"projectId", payload.project_id ? nlohmann::json(payload.project_id->to_string()) : nlohmann::json(nullptr)},
        {"mode", payload.mode},
        {"scope", payload.scope},
        {"pendingChanges", payload.pending_changes},
        {"failedChanges", payload.failed_changes},
        {"lastError", status_optional_text(payload.last_error)},
        {"documentsChanged", payload.documents_changed},
        {"authorityEpoch", payload.authority_epoch ? nlohmann::json(*payload.authority_epoch) : nlohmann::json(nullptr)},
    };
    if (payload.transfer) out["transfer"] = *payload.transfer;
    if (!payload.media.empty()) out["media"] = payload.media;
    if (payload.fonts_arriving != 0) out["fontsArriving"] = payload.fonts_arriving;
    if (payload.fonts_failed != 0) out["fontsFailed"] = payload.fonts_failed;
    return out;
}

Result<ProjectSyncStatusPayload> verified_payload(const std::shared_ptr<repo::SqliteProjectRepository>& repository,
                                                  const repo::ProjectSyncState& state,
                                                  const std::optional<std::string>& failure) {
    auto ownership = project_ownership(*repository, state.project_id);
    if (!ownership) return std::unexpected(std::move(ownership.error()));
    auto verified = team_scope_authority_verified(repository, state, *ownership);
    if (!verified) return std::unexpected(std::move(verified.error()));

    ProjectSyncStatusInputs inputs{.state = state, .team_scope_verified = *verified};
    inputs.authority_epoch = current_team_authority_epoch(state.project_id);
    if (state.mode.synced() != nullptr) inputs.overlay = project_wide_overlay(state.project_id);
    inputs.waiting_saves = waiting_saves(state);
    inputs.waiting_edits = waiting_edits(state);
    return compose_status(inputs, failure);
}

ProjectSyncStatusPayload compose_status(const ProjectSyncStatusInputs& inputs, const std::optional<std::string>& failure) {
    const repo::ProjectSyncState& state = inputs.state;
    const ProjectWideSync& overlay = inputs.overlay;
    ProjectSyncStatusPayload payload;
    payload.project_id = state.project_id;
    payload.authority_epoch = inputs.authority_epoch;
    // A recorded timeline outcome with unsent work counts at least once even
    // when its edit count is 0: something is still waiting to go out.
    const std::uint32_t timeline_pending =
        overlay.timeline_unsent ? std::max<std::uint32_t>(overlay.unsent_edits, 1) : 0;
    payload.pending_changes = inputs.waiting_saves + inputs.waiting_edits.waiting + state.pending_count +
                              overlay.media_outstanding + timeline_pending;
    payload.failed_changes =
        state.failed_count + inputs.waiting_edits.refused + overlay.media_failed + (overlay.timeline_error ? 1u : 0u);
    if (failure) payload.last_error = failure;
    else if (state.last_error) payload.last_error = state.last_error;
    else if (overlay.timeline_error) payload.last_error = overlay.timeline_error;
    else if (overlay.media_error) payload.last_error = overlay.media_error;
    payload.mode = status_mode(state, overlay, payload);
    if (overlay.transfer) payload.transfer = to_tree(*overlay.transfer);
    for (const auto& [id, item] : overlay.media) payload.media[id.to_string()] = item;
    payload.fonts_arriving = overlay.fonts_arriving;
    payload.fonts_failed = overlay.fonts_failed;
    if (payload.mode == "synced" && !inputs.team_scope_verified) {
        payload.mode = "failed";
        payload.last_error = "authority-unverified";
    }
    return payload;
}

runtime::Task<Result<ProjectSyncStatusPayload>> sync_status_for_project(platform::AppHandle& app,
                                                                        ProjectId project_id,
                                                                        std::optional<std::string> failure) {
    auto repository = state::LocalProjectCatalog::for_app(app).repository();
    if (!repository) co_return std::unexpected(catalog_error(repository.error()));
    auto read = [shared = *repository, project_id, failure]() -> Result<ProjectSyncStatusPayload> {
        repo::SqliteProjectSync sync(shared);
        auto sync_state = sync.project_sync_state(project_id);
        if (!sync_state && sync_state.error().as<repo::repository_error::TeamRequiresSync>()) {
            // A team project is never local-only: it waits for activation.
            ProjectSyncStatusPayload payload;
            payload.project_id = project_id;
            payload.mode = "failed";
            payload.last_error = failure ? *failure : std::string("activation-required");
            payload.authority_epoch = current_team_authority_epoch(project_id);
            return payload;
        }
        if (!sync_state) return std::unexpected(sync_repository_error(sync_state.error()));
        return verified_payload(shared, *sync_state, failure);
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

runtime::Task<Result<ProjectSyncStatusPayload>> sync_status_for_active(platform::AppHandle& app,
                                                                       state::app::AppState& state,
                                                                       std::optional<std::string> failure) {
    std::optional<ProjectId> project_id;
    {
        auto held = co_await state.project.project_id.read();
        project_id = *held;
    }
    if (!project_id) co_return no_project_sync_status(std::move(failure));
    co_return co_await sync_status_for_project(app, *project_id, std::move(failure));
}

ProjectSyncStatusPayload emit_status(platform::AppHandle& app, ProjectSyncStatusPayload payload) {
    app.emit_all(PROJECT_SYNC_STATE_EVENT, to_json(payload));
    return payload;
}

std::optional<ProjectSyncStatusPayload> emit_status_if_current_team_authority(platform::AppHandle& app,
                                                                              const ProjectId& project_id,
                                                                              std::uint64_t epoch,
                                                                              ProjectSyncStatusPayload payload) {
    if (epoch == 0) return std::nullopt;
    payload.authority_epoch = epoch;
    // The page hears the status inside the table lock, so no invalidation
    // slips between the check and the send. emit_all only queues the event.
    const bool sent = with_current_team_authority_flight(
        project_id, epoch, [&] { app.emit_all(PROJECT_SYNC_STATE_EVENT, to_json(payload)); });
    if (!sent) return std::nullopt;
    return payload;
}

runtime::Task<std::optional<ProjectSyncStatusPayload>> emit_project_sync_failure_for_project(
    platform::AppHandle& app, state::app::AppState& state, ProjectId project_id, std::uint64_t epoch,
    std::string message) {
    const std::pair<bool, std::uint64_t> invalidated = invalidate_team_authority_if_current(project_id, epoch);
    if (!invalidated.first) co_return std::nullopt;
    const std::uint64_t next_epoch = invalidated.second;
    bool still_open = false;
    {
        auto held = co_await state.project.project_id.read();
        still_open = held->has_value() && **held == project_id;
    }
    if (!still_open) co_return std::nullopt;
    auto status = co_await sync_status_for_project(app, project_id, std::move(message));
    if (!status) {
        log::debug(kStatusLogTarget, "Project Sync failure status emit deferred", {{"error", status.error().to_string()}});
        co_return std::nullopt;
    }
    co_return emit_status_if_current_team_authority(app, project_id, next_epoch, std::move(*status));
}

runtime::Task<Result<ProjectSyncStatusPayload>> team_failure_status_or_current(platform::AppHandle& app,
                                                                               state::app::AppState& state,
                                                                               ProjectId project_id,
                                                                               std::uint64_t epoch,
                                                                               std::string message) {
    auto sent = co_await emit_project_sync_failure_for_project(app, state, project_id, epoch, std::move(message));
    if (sent) co_return std::move(*sent);
    co_return co_await sync_status_for_project(app, project_id, std::nullopt);
}

std::optional<std::string> retained_flush_error(const repo::ProjectSyncState& state,
                                                const std::optional<std::string>& failure) {
    if (state.pending_count == 0 && state.failed_count == 0) return std::nullopt;
    if (failure) return failure;
    return state.last_error;
}

}  // namespace tavik::commands::project::project_sync
