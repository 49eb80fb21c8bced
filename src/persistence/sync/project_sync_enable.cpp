#include "persistence/sync/project_sync_enable.hpp"

#include <optional>

#include "persistence/server/server_identity.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_deletion_replay.hpp"
#include "persistence/sync/project_sync_outbox_replay.hpp"
#include "persistence/sync/project_sync_reconcile.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::project::project_sync {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using Repository = project_sync_queue::Repository;

TavikError enable_failure(const server::ServerError& error) {
    return TavikError::io("Could not enable Project Sync: " + error.to_string());
}

Result<repo::DocumentSnapshot> settings_document(const Repository& repository, const ProjectId& project_id,
                                                 std::string_view missing) {
    auto loaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::ProjectSettings, "");
    if (!loaded) return std::unexpected(sync_repository_error(loaded.error()));
    if (!*loaded) return std::unexpected(sync_repository_error(std::string(missing)));
    return std::move(**loaded);
}

runtime::Task<Result<void>> still_current(const server::TavikServerClient& client, const server::AccountBearer& bearer) {
    auto current = co_await require_current_account_bearer(client, bearer);
    if (!current) co_return std::unexpected(enable_failure(current.error()));
    co_return Result<void>{};
}

// Under the lifecycle lock: the status sent to the page and answered.
runtime::Task<Result<ProjectSyncStatusPayload>> send_active_status(platform::AppHandle& app,
                                                                   state::app::AppState& state,
                                                                   std::optional<std::string> failure,
                                                                   bool documents_changed) {
    auto status = co_await sync_status_for_active(app, state, std::move(failure));
    if (!status) co_return std::unexpected(std::move(status.error()));
    status->documents_changed = documents_changed;
    co_return emit_status(app, std::move(*status));
}

runtime::Task<Result<ProjectSyncStatusPayload>> disable(platform::AppHandle& app, state::app::AppState& state,
                                                        const Repository& repository, const ProjectId& project_id) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    auto active = co_await require_active_sync_project(state, project_id);
    if (!active) co_return std::unexpected(std::move(active.error()));
    auto set = repo::SqliteProjectSync(repository).set_project_sync_mode(project_id, repo::ProjectSyncMode::local_only(),
                                                                         std::nullopt);
    if (!set) co_return std::unexpected(sync_repository_error(set.error()));
    co_return co_await send_active_status(app, state, std::nullopt, false);
}

// Step 16: the server revision the project is activated at, committing the
// local settings over the server's copy when the two differ and it is safe.
runtime::Task<Result<std::uint64_t>> reactivated_revision(
    const server::TavikServerClient& client, const server::AccountBearer& bearer, const Repository& repository,
    const ProjectId& project_id, const server::project_documents::ProjectDocumentSnapshot& server_copy,
    const repo::DocumentSnapshot& first, const repo::DocumentSnapshot& current) {
    if (server_copy.content_hash == current.content_hash) co_return server_copy.revision;
    auto head = repo::SqliteProjectSync(repository).project_sync_head(project_id, current.document_id);
    if (!head) co_return std::unexpected(sync_repository_error(head.error()));
    auto safe = project_sync_reconcile::require_safe_reactivation_baseline(*head, server_copy.revision,
                                                                          server_copy.content_hash, first.content_hash);
    if (!safe) co_return std::unexpected(std::move(safe.error()));
    nlohmann::json body = project_sync_reconcile::reactivation_payload(current, server_copy.revision);
    std::string project_text = project_id.to_string();
    auto committed = co_await server::project_documents::commit_sync_document_with_account(
        client, bearer, std::move(project_text), "project-settings", std::nullopt, std::move(body));
    if (!committed) {
        if (committed.error().is_status(409)) {
            co_return std::unexpected(sync_repository_error(
                "Project Sync conflict: the server copy changed while sync was disabled. Open the synced copy or "
                "keep this project Local only."));
        }
        co_return std::unexpected(TavikError::io("Could not reactivate Project Sync: " + committed.error().to_string()));
    }
    co_return committed->revision;
}

runtime::Task<Result<ProjectSyncStatusPayload>> enable(platform::AppHandle& app, state::app::AppState& state,
                                                       const server::TavikServerClient& client,
                                                       const Repository& repository, const ProjectId& project_id) {
    {
        auto lifecycle = co_await state.project.lifecycle->lock();
        auto active = co_await require_active_sync_project(state, project_id);
        if (!active) co_return std::unexpected(std::move(active.error()));
        auto project = co_await state.project.project.read();
        auto stored = project_sync_catalog::persist_project_settings_authority(repository, *project, project_id,
                                                                               "project-sync.enabled");
        if (!stored) co_return std::unexpected(std::move(stored.error()));
    }

    auto captured = co_await client.capture_account_bearer("en");
    if (!captured) co_return std::unexpected(enable_failure(captured.error()));
    const server::AccountBearer bearer = *captured;
    auto server_project = co_await ensure_server_project_id_inner(app, state, client, &bearer);
    if (!server_project) co_return std::unexpected(std::move(server_project.error()));
    if (auto current = co_await still_current(client, bearer); !current) co_return std::unexpected(current.error());
    auto canonical = project_sync_reconcile::require_canonical_server_project_id(project_id, *server_project);
    if (!canonical) co_return std::unexpected(std::move(canonical.error()));
    auto first = settings_document(repository, project_id, "Project Sync needs the local Project settings document");
    if (!first) co_return std::unexpected(std::move(first.error()));
    auto server_copy = co_await project_sync_reconcile::ensure_project_settings_document(client, bearer, project_id, *first);
    if (!server_copy) co_return std::unexpected(TavikError::io("Could not seed Project Sync: " + server_copy.error().to_string()));
    if (auto current = co_await still_current(client, bearer); !current) co_return std::unexpected(current.error());

    auto lifecycle = co_await state.project.lifecycle->lock();
    auto active = co_await require_active_sync_project(state, project_id);
    if (!active) co_return std::unexpected(std::move(active.error()));
    auto current_copy =
        settings_document(repository, project_id, "Project Sync needs the current local Project settings document");
    if (!current_copy) co_return std::unexpected(std::move(current_copy.error()));
    auto remote_revision =
        co_await reactivated_revision(client, bearer, repository, project_id, *server_copy, *first, *current_copy);
    if (!remote_revision) co_return std::unexpected(std::move(remote_revision.error()));
    if (auto current = co_await still_current(client, bearer); !current) co_return std::unexpected(current.error());

    repo::SqliteProjectSync sync(repository);
    auto activated = sync.activate_project_sync_head(repo::SyncHeadActivation{
        project_id, current_copy->document_id, bearer.user_id, bearer.base_url, current_copy->content_hash,
        types::project_model::RevisionNumber{*remote_revision}, current_copy->revision});
    if (!activated) co_return std::unexpected(sync_repository_error(activated.error()));
    if (auto bound = sync.bind_detached_sync_deletions(project_id, bearer.user_id, bearer.base_url); !bound) {
        co_return std::unexpected(sync_repository_error(bound.error()));
    }
    auto deleted = co_await project_sync_deletion_replay::replay_project_sync_deletions(repository, client, bearer,
                                                                                        project_id);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    auto workspaces = co_await project_sync_reconcile::ai_workspace_pass(repository, client, bearer, project_id);
    if (!workspaces) co_return std::unexpected(std::move(workspaces.error()));
    auto replayed = co_await project_sync_outbox_replay::replay_project_sync_outbox(repository, client, bearer,
                                                                                    project_id);
    if (!replayed) co_return std::unexpected(std::move(replayed.error()));
    const std::optional<std::string> failure = *deleted ? *deleted : replayed->failure;
    co_return co_await send_active_status(app, state, failure, *workspaces || replayed->documents_changed);
}

}  // namespace

runtime::Task<Result<ProjectSyncStatusPayload>> set_project_sync_enabled_inner(platform::AppHandle& app,
                                                                               state::app::AppState& state,
                                                                               const server::TavikServerClient& client,
                                                                               bool enabled,
                                                                               std::string expected_project_id) {
    auto started = co_await start_project_sync_operation(state, std::move(expected_project_id));
    if (!started) co_return std::unexpected(std::move(started.error()));
    const ProjectId project_id = started->project_id;
    auto opened = state::LocalProjectCatalog::for_app(app).repository();
    if (!opened) co_return std::unexpected(catalog_error(opened.error()));
    const Repository repository = *opened;
    if (!enabled) co_return co_await disable(app, state, repository, project_id);
    co_return co_await enable(app, state, client, repository, project_id);
}

}  // namespace tavik::commands::project::project_sync
