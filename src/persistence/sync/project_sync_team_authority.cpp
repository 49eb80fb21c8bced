#include "persistence/sync/project_sync_team_authority.hpp"

#include <chrono>
#include <limits>

#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_settings_reconcile.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "server/project_workspaces.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/project_sync_team_cache.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {

namespace {

namespace repo = state::local_project_repository;
using project_sync::sync_repository_error;
using project_sync::team_authority_flight_is_current;
using project_sync::with_current_team_authority_flight;
using server::project_documents::ProjectDocumentSnapshot;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;
using types::project_model::OperationEnvelope;
using types::project_model::ProjectId;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;
using TeamAnswer = std::expected<bool, TeamSyncFailure>;

std::unexpected<TeamSyncFailure> team_app_failure(TavikError error) {
    return std::unexpected(TeamSyncFailure::app(std::move(error)));
}

// The cached settings document; `missing` when there is none.
std::expected<DocumentSnapshot, TeamSyncFailure> cached_team_settings(repo::SqliteProjectRepository& repository,
                                                                      const ProjectId& project_id,
                                                                      std::string_view missing) {
    auto loaded = repo::load_project_document_by_key(repository, project_id, DocumentKind::ProjectSettings, "");
    if (!loaded) return team_app_failure(sync_repository_error(loaded.error()));
    if (!*loaded) return team_app_failure(sync_repository_error(std::string(missing)));
    return std::move(**loaded);
}

// Whether a settings intent of `document` waits in the outbox.
std::expected<bool, TeamSyncFailure> team_settings_intent_waiting(const project_sync_queue::Repository& repository,
                                                                  const ProjectId& project_id,
                                                                  const types::project_model::DocumentId& document) {
    auto listed = repo::SqliteProjectSync(repository).list_project_sync_intents(
        project_id, std::numeric_limits<std::uint32_t>::max());
    if (!listed) return team_app_failure(sync_repository_error(listed.error()));
    for (const auto& intent : *listed) {
        if (intent.document_id == document) return true;
    }
    return false;
}

// The revision that takes the team's settings over the local document.
repo::CommitDocumentRequest team_refresh_revision(const DocumentSnapshot& local, const ProjectDocumentSnapshot& remote,
                                                  std::string name, json::UtcDateTime now) {
    OperationEnvelope operation;
    operation.operation_id = utils::Uuid::v4();
    operation.document_id = local.document_id;
    operation.base_revision = local.revision;
    operation.actor = Actor{"project-sync", ActorKind::System, "server"};
    operation.payload =
        nlohmann::json{{"kind", "team-project-settings.refreshed"}, {"remoteRevision", remote.revision}};
    operation.client_created_at = now;
    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = local.document_id;
    request.expected_revision = local.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = remote.state;
    request.content_hash = remote.content_hash;
    request.project_metadata = repo::CommitProjectMetadata{std::move(name), now};
    return request;
}

// Steps after the lifecycle lock: the server's settings recorded as the
// head, or taken into the document and the open project.
runtime::Task<TeamAnswer> take_team_settings(const project_sync_queue::Repository& repository,
                                             state::app::AppState& state, const ProjectId& project_id,
                                             const server::AccountBearer& bearer, std::uint64_t epoch,
                                             const DocumentSnapshot& local, const ProjectDocumentSnapshot& remote) {
    if (auto consistent = project_sync_settings_reconcile::require_consistent(remote); !consistent) {
        co_return team_app_failure(std::move(consistent.error()));
    }
    repo::SqliteProjectSync sync(repository);
    if (remote.content_hash == local.content_hash) {
        auto recorded = with_current_team_authority_flight(project_id, epoch, [&] {
            return sync.set_project_sync_remote_head(project_id, local.document_id, RevisionNumber{remote.revision},
                                                     local.revision, local.content_hash, bearer.base_url);
        });
        if (!recorded) co_return std::unexpected(TeamSyncFailure::stale_activation());
        if (!*recorded) co_return team_app_failure(sync_repository_error(recorded->error()));
        co_return false;
    }

    {
        auto project = co_await state.project.project.write();
        types::ProjectState copy = *project;
        auto applied = project_sync_catalog::apply_portable_project_settings_state(copy, project_id, remote.state);
        if (!applied) co_return team_app_failure(std::move(applied.error()));
        const json::UtcDateTime now =
            std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        copy.project_info.modified_at = now;
        const repo::CommitDocumentRequest request = team_refresh_revision(local, remote, copy.project_info.name, now);
        auto committed = with_current_team_authority_flight(project_id, epoch, [&] {
            return sync.commit_document_discarding_sync_intents(request, bearer.user_id, bearer.base_url,
                                                                RevisionNumber{remote.revision});
        });
        if (!committed) co_return std::unexpected(TeamSyncFailure::stale_activation());
        if (!*committed) co_return team_app_failure(sync_repository_error(committed->error()));
        *project = std::move(copy);
    }
    // The file must follow the catalogue: unmarked, a window closed without
    // another edit keeps the replaced settings on disk, and nothing later
    // compares the two again. The caller still holds the lifecycle lock.
    co_await state.project.dirty->mark_project_header();
    co_await state.project.dirty->mark_meta();
    co_return true;
}

}  // namespace

Result<void> require_unchanged_team_settings_snapshot(const DocumentSnapshot& before, const DocumentSnapshot& after) {
    if (before.document_id == after.document_id && before.revision == after.revision &&
        before.content_hash == after.content_hash) {
        return {};
    }
    return std::unexpected(
        sync_repository_error("Project Sync conflict: Team Project settings cache changed during server refresh"));
}

runtime::Task<TeamAnswer> reconcile_team_remote_project_settings(const project_sync_queue::Repository& repository,
                                                                 state::app::AppState& state,
                                                                 const ProjectId& project_id,
                                                                 const server::TavikServerClient& client,
                                                                 const server::AccountBearer& bearer,
                                                                 std::uint64_t epoch) {
    if (!team_authority_flight_is_current(project_id, epoch)) {
        co_return std::unexpected(TeamSyncFailure::stale_activation());
    }
    auto first = cached_team_settings(*repository, project_id, "Team Project has no cached Project settings document");
    if (!first) co_return std::unexpected(std::move(first.error()));
    // A team settings edit still waiting to be sent goes first; the
    // server's copy is taken after it was acknowledged.
    auto waiting = team_settings_intent_waiting(repository, project_id, first->document_id);
    if (!waiting) co_return std::unexpected(std::move(waiting.error()));
    if (*waiting) co_return false;

    std::string project_text = project_id.to_string();
    auto remote = co_await server::project_documents::get_project_settings_document_with_account(
        client, bearer, std::move(project_text));
    if (!team_authority_flight_is_current(project_id, epoch)) {
        co_return std::unexpected(TeamSyncFailure::stale_activation());
    }
    if (!remote) co_return std::unexpected(team_sync_server_failure("refresh Team Project", remote.error()));

    auto lifecycle = co_await state.project.lifecycle->lock();
    if (!team_authority_flight_is_current(project_id, epoch)) {
        co_return std::unexpected(TeamSyncFailure::stale_activation());
    }
    auto current = co_await project_sync::require_current_account_bearer(client, bearer);
    if (!current) co_return team_app_failure(TavikError::io("Could not refresh Team Project: " + current.error().to_string()));
    if (auto active = co_await project_sync::require_active_sync_project(state, project_id); !active) {
        co_return team_app_failure(std::move(active.error()));
    }
    auto again = cached_team_settings(*repository, project_id, "Team Project settings cache disappeared during refresh");
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (auto unchanged = require_unchanged_team_settings_snapshot(*first, *again); !unchanged) {
        co_return team_app_failure(std::move(unchanged.error()));
    }
    // Asked again under the lock: the commit below discards the queued
    // intents, so one queued during the server read would be lost.
    auto queued = team_settings_intent_waiting(repository, project_id, again->document_id);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    if (*queued) co_return false;
    co_return co_await take_team_settings(repository, state, project_id, bearer, epoch, *again, *remote);
}

runtime::Task<std::optional<std::string>> refresh_team_workspace_collection(
    const project_sync_queue::Repository& repository, const server::TavikServerClient& client,
    const server::AccountBearer& bearer, state::app::AppState& state, std::string team_id, ProjectId project_id,
    std::uint64_t epoch) {
    const std::string project_text = project_id.to_string();
    auto listed = co_await server::project_workspaces::list_project_workspaces_with_account(client, bearer, project_text);
    if (!listed) co_return project_sync::sync_error_message(listed.error());
    auto current = co_await project_sync::require_current_account_bearer(client, bearer);
    if (!current) co_return std::string("account-or-project-mismatch");
    if (auto active = co_await project_sync::require_active_sync_project(state, project_id); !active) {
        co_return std::string("account-or-project-mismatch");
    }
    // One bad entry fails the whole list: a partial team list would hide
    // workspaces the team still holds.
    if (auto valid = commands::project_workspaces_projection::validate_remote_collection(*listed, project_text, team_id); !valid) {
        co_return std::move(valid.error());
    }
    auto stored = with_current_team_authority_flight(project_id, epoch, [&] {
        return repo::cache_team_workspace_collection(*repository, project_id, bearer.user_id, team_id,
                                                     bearer.base_url, *listed);
    });
    if (!stored) co_return std::string("authority-flight-superseded");
    if (!*stored) co_return stored->error().to_string();
    co_return std::nullopt;
}

}  // namespace tavik::commands::project
