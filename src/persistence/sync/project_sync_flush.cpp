#include "persistence/sync/project_sync_flush.hpp"

#include <optional>
#include <string>

#include "commands/project_production_offline.hpp"
#include "commands/project_workspaces_team_offline.hpp"
#include "persistence/sync/project_sync_authority.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_deletion_replay.hpp"
#include "persistence/sync/project_sync_outbox_replay.hpp"
#include "persistence/sync/project_sync_reconcile.hpp"
#include "persistence/sync/project_sync_settings_merge.hpp"
#include "persistence/sync/project_sync_settings_reconcile.hpp"
#include "persistence/sync/project_sync_team_authority.hpp"
#include "persistence/sync/project_sync_team_failure.hpp"
#include "persistence/sync/project_sync_team_lifecycle.hpp"
#include "persistence/sync/project_sync_timeline_pass.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "server/collab_session.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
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

// Whether the open project's settings come from a file saved before the
// user chose the server's settings: that decision commits the server copy to
// the catalogue first and saves the file after, so a crash in between leaves
// the file behind. Such a file is no local edit and must not be sent over
// the copy the user chose.
Result<bool> open_settings_predate_adoption(const Repository& repository, const types::ProjectState& project,
                                            const ProjectId& project_id) {
    if (project.is_dirty) return false;
    auto stored = repo::load_project_document_by_key(*repository, project_id,
                                                     types::project_model::DocumentKind::ProjectSettings, "");
    if (!stored) return std::unexpected(sync_repository_error(stored.error()));
    if (!*stored) return false;
    auto hash = project_sync_catalog::settings_content_hash(
        project_sync_catalog::portable_project_settings_state(project, project_id));
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (*hash == (*stored)->content_hash) return false;
    auto newest = repo::list_document_revisions(*repository, (*stored)->document_id, std::nullopt, 1);
    if (!newest) return std::unexpected(sync_repository_error(newest.error()));
    if (newest->empty() || !newest->front().payload || !newest->front().payload->is_object()) return false;
    const nlohmann::json& payload = *newest->front().payload;
    const auto kind = payload.find("kind");
    const auto adopted_at = payload.find("adopted_modified_at");
    if (kind == payload.end() || *kind != "project-sync.conflict.use-remote" || adopted_at == payload.end() ||
        !adopted_at->is_string()) {
        return false;
    }
    std::string why;
    const auto adopted = json::detail::parse_rfc3339(adopted_at->get<std::string>(), why);
    return adopted && project.project_info.modified_at < *adopted;
}

// The open project's settings, checked under the lifecycle lock so a save
// never interleaves with the check. A file older than an adoption of the
// server's settings takes the catalogue's instead, as an unsaved edit, on a
// personal and on a team project alike. Otherwise a personal project's
// settings are stored as the catalogue's authority; a team project's travel
// only through the team queue, so nothing of it is stored here, and its
// window is left alone once `flight` was superseded.
runtime::Task<Result<void>> settle_open_settings(state::app::AppState& state, const Repository& repository,
                                                 const ProjectId& project_id, bool store_authority,
                                                 std::optional<std::uint64_t> flight = std::nullopt) {
    bool stale = false;
    {
        auto lifecycle = co_await state.project.lifecycle->lock();
        auto active = co_await require_active_sync_project(state, project_id);
        // A team flush goes on for the catalogue when the window moved to
        // another project; there is no open project left to settle.
        if (!active && !store_authority) co_return Result<void>{};
        if (!active) co_return std::unexpected(std::move(active.error()));
        auto project = co_await state.project.project.read();
        auto predates = open_settings_predate_adoption(repository, *project, project_id);
        if (!predates) co_return std::unexpected(std::move(predates.error()));
        stale = *predates;
        if (!stale) {
            if (!store_authority) co_return Result<void>{};
            co_return project_sync_catalog::persist_project_settings_authority(repository, *project, project_id,
                                                                               "project-sync.flush");
        }
    }
    if (flight && !team_authority_flight_is_current(project_id, *flight)) co_return Result<void>{};
    auto installed = co_await project_sync_settings_merge::install_settings_into_live(repository, state, project_id);
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return Result<void>{};
}

std::string flush_capture_failure_code(const server::ServerError& error) {
    return error.is(server::ServerError::Kind::NotAuthenticated) ? std::string("signed-out")
                                                                 : sync_error_message(error);
}

// The detached deletions bound to the run's account, then replayed; the
// replay's failure code.
runtime::Task<Result<std::optional<std::string>>> flush_replay_deletions(const Repository& repository,
                                                                   const server::TavikServerClient& client,
                                                                   const server::AccountBearer& bearer,
                                                                   const ProjectId& project) {
    repo::SqliteProjectSync sync(repository);
    if (auto bound = sync.bind_detached_sync_deletions(project, bearer.user_id, bearer.base_url); !bound) {
        co_return std::unexpected(sync_repository_error(bound.error()));
    }
    co_return co_await project_sync_deletion_replay::replay_project_sync_deletions(repository, client, bearer, project);
}

struct FlushOutboxPass {
    std::optional<std::string> failure;
    bool documents_changed = false;
};

// The outbox sent, and the acknowledged settings installed into the open
// project when it changed documents.
runtime::Task<Result<FlushOutboxPass>> flush_outbox_and_install(const Repository& repository,
                                                                  const server::TavikServerClient& client,
                                                                  const server::AccountBearer& bearer,
                                                                  state::app::AppState& state,
                                                                  const ProjectId& project) {
    auto replayed = co_await project_sync_outbox_replay::replay_project_sync_outbox(repository, client, bearer,
                                                                                    project);
    if (!replayed) co_return std::unexpected(std::move(replayed.error()));
    bool installed = false;
    // Also for a team flight superseded during the replay: the replay has
    // already written the catalogue, and no later run installs what it
    // finds already in step with the server.
    if (replayed->documents_changed) {
        auto install = co_await project_sync_settings_merge::install_settings_into_live(repository, state, project);
        if (!install) co_return std::unexpected(std::move(install.error()));
        installed = *install;
    }
    co_return FlushOutboxPass{replayed->failure, installed || replayed->documents_changed};
}

// The project's status as stored, holding nothing of a superseded run.
runtime::Task<Result<ProjectSyncStatusPayload>> team_current_status(platform::AppHandle& app, ProjectId project) {
    co_return co_await sync_status_for_project(app, project, std::nullopt);
}

bool flush_is_offline(const std::optional<std::string>& code) { return code && *code == "offline"; }

// A waiting-edit pass's code as the flush counts it: "view-only" is the
// member's right, not a failure.
std::optional<std::string> flush_counted_waiting_failure(std::optional<std::string> code) {
    if (code && *code == "view-only") return std::nullopt;
    return code;
}

// Steps 7 on of a team project's flush, inside the flight `epoch`: every
// answer that arrives for a superseded flight ends with the current status
// and sends nothing.
runtime::Task<Result<ProjectSyncStatusPayload>> flush_team_project(platform::AppHandle& app,
                                                                   state::app::AppState& state,
                                                                   const server::TavikServerClient& client,
                                                                   const Repository& repository,
                                                                   const ProjectId& project, std::string team_id,
                                                                   std::uint64_t epoch) {
    // Before any server exchange: a window whose file predates a use-remote
    // of the team's settings must not keep the older settings for the next
    // team settings edit to send.
    if (auto settled = co_await settle_open_settings(state, repository, project, false, epoch); !settled) {
        co_return std::unexpected(std::move(settled.error()));
    }
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    auto sync_state = read_sync_state(repository, project);
    if (!sync_state) co_return std::unexpected(std::move(sync_state.error()));
    const auto* synced = sync_state->mode.synced();
    if (synced == nullptr) co_return send_status(app, repository, *sync_state, std::nullopt, false);
    const std::string account_id = synced->account_id;

    const server::ServerConfig config = co_await client.config_snapshot();
    const std::string base_url = config.normalized_base();
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    if (!sync_state->server_origin || *sync_state->server_origin != base_url) {
        co_return co_await team_failure_status_or_current(app, state, project, epoch, "server-mismatch");
    }

    auto captured = co_await client.capture_account_bearer("en");
    if (!captured) {
        if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
        std::string code = flush_capture_failure_code(captured.error());
        co_return co_await team_failure_status_or_current(app, state, project, epoch, std::move(code));
    }
    const server::AccountBearer bearer = *captured;
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    if (bearer.user_id != account_id) {
        // A team project follows whoever of the team is signed in, once the
        // server confirms that member may edit this team's project: the
        // binding checks apply to the new account as they did to the old.
        auto again = project_ownership(*repository, project);
        if (!again) co_return std::unexpected(std::move(again.error()));
        const auto* still_team = again->team();
        if (still_team == nullptr || still_team->team_id != team_id) {
            co_return co_await team_failure_status_or_current(app, state, project, epoch, "account-mismatch");
        }
        std::string project_text = project.to_string();
        auto binding = co_await client.verify_team_project_sync_binding_with_account(bearer, std::move(project_text));
        if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
        if (!binding) {
            std::string code = flush_capture_failure_code(binding.error());
            co_return co_await team_failure_status_or_current(app, state, project, epoch, std::move(code));
        }
        const bool may_edit = binding->access == "manage" || binding->access == "edit";
        if (binding->project_id != project.to_string() || binding->owner_team_id != team_id || !may_edit) {
            co_return co_await team_failure_status_or_current(app, state, project, epoch, "account-mismatch");
        }
        if (auto current = co_await require_current_account_bearer(client, bearer); !current) {
            co_return co_await team_failure_status_or_current(app, state, project, epoch, "account-mismatch");
        }
        auto rebound = with_current_team_authority_flight(project, epoch, [&] {
            return repo::SqliteProjectSync(repository).set_project_sync_mode(
                project, repo::ProjectSyncMode::synced(bearer.user_id), std::string_view(bearer.base_url));
        });
        if (!rebound) co_return co_await team_current_status(app, project);
        if (!*rebound) co_return std::unexpected(sync_repository_error(rebound->error()));
    }

    // Each pass below writes the catalogue or the open project: none runs
    // for a flight that a newer flush or binding has superseded.
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    auto deleted = co_await flush_replay_deletions(repository, client, bearer, project);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    const std::optional<std::string> deletion_failure = *deleted;

    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    auto replayed = co_await flush_outbox_and_install(repository, client, bearer, state, project);
    if (!replayed) co_return std::unexpected(std::move(replayed.error()));
    const std::optional<std::string> outbox_failure = replayed->failure;
    std::optional<std::string> workspace_failure;
    std::optional<std::string> production_failure;
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    if (!flush_is_offline(outbox_failure)) {
        auto sent = co_await project_workspaces_team_offline::send_waiting_edits(app, repository, client, bearer,
                                                                                 team_id, project);
        workspace_failure = flush_counted_waiting_failure(std::move(sent));
    }
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    if (!flush_is_offline(outbox_failure) && !flush_is_offline(workspace_failure)) {
        auto sent = co_await project_production_offline::send_waiting_edits(client, bearer, project);
        production_failure = flush_counted_waiting_failure(std::move(sent.failure));
    }
    if (flush_is_offline(outbox_failure) || flush_is_offline(workspace_failure) ||
        flush_is_offline(production_failure)) {
        co_return co_await team_failure_status_or_current(app, state, project, epoch, "offline");
    }
    const std::optional<std::string> first_failure =
        outbox_failure ? outbox_failure : (workspace_failure ? workspace_failure : production_failure);

    auto reconciled = co_await reconcile_team_remote_project_settings(repository, state, project, client, bearer,
                                                                      epoch);
    if (!reconciled) {
        if (reconciled.error().is_offline()) {
            co_return co_await team_failure_status_or_current(app, state, project, epoch, "offline");
        }
        if (reconciled.error().is_stale()) co_return co_await team_current_status(app, project);
        co_return std::unexpected(reconciled.error().into_tavik());
    }
    std::optional<std::string> candidate =
        co_await refresh_team_workspace_collection(repository, client, bearer, state, team_id, project, epoch);
    if (!candidate && !mark_team_authority_verified_if_current(project, epoch, bearer.user_id, bearer.base_url)) {
        candidate = std::string("authority-flight-superseded");
    }
    const std::optional<std::string> pass_failure = first_failure ? first_failure : candidate;
    const bool documents_changed = *reconciled || replayed->documents_changed;

    std::string answered_project = project.to_string();
    server::collab::server_answered(answered_project);
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    co_await project_sync_timeline_pass::run(app, state, client, bearer, project);

    auto final_state = read_sync_state(repository, project);
    if (!final_state) co_return std::unexpected(std::move(final_state.error()));
    const std::optional<std::string> failure = deletion_failure ? deletion_failure : pass_failure;
    if (!team_authority_flight_is_current(project, epoch)) co_return co_await team_current_status(app, project);
    auto payload = verified_payload(repository, *final_state, failure);
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    payload->documents_changed = documents_changed;
    auto sent = emit_status_if_current_team_authority(app, project, epoch, std::move(*payload));
    if (!sent) co_return co_await team_current_status(app, project);
    co_return std::move(*sent);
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
    // Project Sync" here: it is bound first and then flushed in this call.
    auto probe = repo::SqliteProjectSync(repository).project_sync_state(project);
    if (!probe && probe.error().as<repo::repository_error::TeamRequiresSync>()) {
        auto captured = co_await client.capture_account_bearer("en");
        if (!captured) {
            co_return std::unexpected(
                project::team_sync_server_failure("bind Team Project Sync", captured.error()).into_tavik());
        }
        std::optional<server::AccountBearer> binder = std::move(*captured);
        std::string project_text = project.to_string();
        auto bound = co_await configure_team_project_sync_with_account(app, state, client, std::move(binder),
                                                                       std::move(project_text));
        if (!bound) co_return std::unexpected(std::move(bound.error()));
    } else if (!probe) {
        co_return std::unexpected(sync_repository_error(probe.error()));
    }

    auto sync_lock = co_await state.project.project_sync.lock();
    auto ownership = project_ownership(*repository, project);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    if (const auto* team = ownership->team(); team != nullptr) {
        const std::uint64_t epoch = begin_team_authority_flight(project);
        co_return co_await flush_team_project(app, state, client, repository, project, team->team_id, epoch);
    }

    if (auto stored = co_await settle_open_settings(state, repository, project, true); !stored) {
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
        co_return send_status(app, repository, *sync_state, flush_capture_failure_code(captured.error()), false);
    }
    const server::AccountBearer bearer = *captured;
    if (bearer.user_id != synced->account_id) {
        co_return send_status(app, repository, *sync_state, std::string("account-mismatch"), false);
    }

    auto deleted = co_await flush_replay_deletions(repository, client, bearer, project);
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

    auto replayed = co_await flush_outbox_and_install(repository, client, bearer, state, project);
    if (!replayed) co_return std::unexpected(std::move(replayed.error()));
    const bool documents_changed = passes_changed || replayed->documents_changed;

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
