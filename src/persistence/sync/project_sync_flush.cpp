#include "persistence/sync/project_sync_flush.hpp"

#include <optional>
#include <string>

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_deletion_replay.hpp"
#include "persistence/sync/project_sync_outbox_replay.hpp"
#include "persistence/sync/project_sync_reconcile.hpp"
#include "persistence/sync/project_sync_settings_merge.hpp"
#include "persistence/sync/project_sync_settings_reconcile.hpp"
#include "persistence/sync/project_sync_timeline_pass.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/collab_session.hpp"
#include "server/project_sync_guards.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::ProjectId;
using Repository = project_sync_queue::Repository;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::project_sync";

// The status from the stored state with `failure`, sent to the page.
Result<ProjectSyncStatusPayload> send_status(platform::AppHandle& app, const Repository& repository,
                                             const repo::ProjectSyncState& state,
                                             const std::optional<std::string>& failure, bool documents_changed) {
    auto payload = verified_payload(repository, state, failure);
    if (!payload) return std::unexpected(std::move(payload.error()));
    payload->documents_changed = documents_changed;
    return emit_status(app, std::move(*payload));
}

Result<repo::ProjectSyncState> read_sync_state(const Repository& repository, const ProjectId& project_id) {
    auto state = repo::SqliteProjectSync(repository).project_sync_state(project_id);
    if (!state) return std::unexpected(sync_repository_error(state.error()));
    return std::move(*state);
}

// The settings of the open project stored as the catalogue's authority,
// under the lifecycle lock, so a save never interleaves with it.
runtime::Task<Result<void>> persist_open_settings(state::app::AppState& state, const Repository& repository,
                                                  const ProjectId& project_id) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    auto active = co_await require_active_sync_project(state, project_id);
    if (!active) co_return std::unexpected(std::move(active.error()));
    auto project = co_await state.project.project.read();
    co_return project_sync_catalog::persist_project_settings_authority(repository, *project, project_id, "project-sync.flush");
}

}  // namespace

runtime::Task<Result<ProjectSyncStatusPayload>> flush_project_sync_inner(platform::AppHandle& app,
                                                                         state::app::AppState& state,
                                                                         const server::TavikServerClient& client) {
    auto project_id = co_await active_project_id(state);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    const ProjectId project = *project_id;
    auto opened = state::LocalProjectCatalog::for_app(app).repository();
    if (!opened) co_return std::unexpected(catalog_error(opened.error()));
    const Repository repository = *opened;

    // A team project without its binding answers "team projects require
    // Project Sync" here; binding it is the team steps' work.
    auto probe = repo::SqliteProjectSync(repository).project_sync_state(project);
    if (!probe && probe.error().as<repo::repository_error::TeamRequiresSync>()) {
        auto status = co_await sync_status_for_project(app, project, std::string("activation-required"));
        if (!status) co_return std::unexpected(std::move(status.error()));
        co_return emit_status(app, std::move(*status));
    }
    if (!probe) co_return std::unexpected(sync_repository_error(probe.error()));

    auto sync_lock = co_await state.project.project_sync.lock();
    auto ownership = project_ownership(*repository, project);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    if (ownership->team() != nullptr) {
        auto status = co_await sync_status_for_project(app, project, std::string("activation-required"));
        if (!status) co_return std::unexpected(std::move(status.error()));
        co_return emit_status(app, std::move(*status));
    }

    if (auto stored = co_await persist_open_settings(state, repository, project); !stored) {
        co_return std::unexpected(std::move(stored.error()));
    }
    auto sync_state = read_sync_state(repository, project);
    if (!sync_state) co_return std::unexpected(std::move(sync_state.error()));
    const auto* synced = sync_state->mode.synced();
    if (synced == nullptr) co_return send_status(app, repository, *sync_state, std::nullopt, false);

    const server::ServerConfig config = co_await client.config_snapshot();
    const std::string base_url = config.normalized_base();
    if (!sync_state->server_origin || *sync_state->server_origin != base_url) {
        co_return send_status(app, repository, *sync_state, std::string("server-mismatch"), false);
    }

    auto captured = co_await client.capture_account_bearer("en");
    if (!captured) {
        const std::string code = captured.error().is(server::ServerError::Kind::NotAuthenticated)
                                     ? std::string("signed-out")
                                     : sync_error_message(captured.error());
        co_return send_status(app, repository, *sync_state, code, false);
    }
    const server::AccountBearer bearer = *captured;
    if (bearer.user_id != synced->account_id) {
        co_return send_status(app, repository, *sync_state, std::string("account-mismatch"), false);
    }

    repo::SqliteProjectSync sync(repository);
    if (auto bound = sync.bind_detached_sync_deletions(project, bearer.user_id, bearer.base_url); !bound) {
        co_return std::unexpected(sync_repository_error(bound.error()));
    }
    auto deleted = co_await project_sync_deletion_replay::replay_project_sync_deletions(repository, client, bearer,
                                                                                        project);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    const std::optional<std::string> deletion_failure = *deleted;

    // One pass after the other on this task: the result is the same as
    // awaiting both together, and the settings pass's error is the one
    // reported when both fail.
    auto settings = co_await project_sync_settings_reconcile::project_settings_pass(repository, client, bearer, state,
                                                                                    project);
    auto workspaces = co_await project_sync_reconcile::ai_workspace_pass(repository, client, bearer, project);
    const bool passes_changed = (settings && *settings) || (workspaces && *workspaces);
    if (!settings || !workspaces) {
        TavikError failed = !settings ? std::move(settings.error()) : std::move(workspaces.error());
        if (failed == TavikError::io("Project Sync is offline")) {
            auto again = read_sync_state(repository, project);
            if (!again) co_return std::unexpected(std::move(again.error()));
            co_return send_status(app, repository, *again, std::string("offline"), passes_changed);
        }
        co_return std::unexpected(std::move(failed));
    }

    auto replayed = co_await project_sync_outbox_replay::replay_project_sync_outbox(repository, client, bearer,
                                                                                    project);
    if (!replayed) co_return std::unexpected(std::move(replayed.error()));
    bool installed = false;
    if (replayed->documents_changed) {
        auto install = co_await project_sync_settings_merge::install_settings_into_live(repository, state, project);
        if (!install) co_return std::unexpected(std::move(install.error()));
        installed = *install;
    }
    const bool documents_changed = passes_changed || installed || replayed->documents_changed;

    server::collab::server_answered(project.to_string());
    co_await project_sync_timeline_pass::run(app, state, client, bearer, project);

    auto final_state = read_sync_state(repository, project);
    if (!final_state) co_return std::unexpected(std::move(final_state.error()));
    const std::optional<std::string> failure = deletion_failure ? deletion_failure : replayed->failure;
    co_return send_status(app, repository, *final_state, retained_flush_error(*final_state, failure),
                          documents_changed);
}

runtime::Task<void> run_one_project_sync_flush(platform::AppHandle& app, state::app::AppState& state) {
    auto client = app.managed().get<server::TavikServerClient>();
    if (!client) {
        log::debug(kLogTarget, "Project Sync replay deferred", {{"error", "no server client"}});
        co_return;
    }
    auto flushed = co_await flush_project_sync_inner(app, state, *client);
    if (!flushed) log::debug(kLogTarget, "Project Sync replay deferred", {{"error", flushed.error().to_string()}});
}

}  // namespace tavik::commands::project::project_sync
