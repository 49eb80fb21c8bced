#include "persistence/sync/project_sync_conflict_resolution.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "commands/project/save.hpp"
#include "persistence/server/server_link.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_conflict_resolution_settings.hpp"
#include "persistence/sync/project_sync_conflict_resolution_timeline.hpp"
#include "persistence/sync/project_sync_conflict_resolution_workspaces.hpp"
#include "persistence/sync/project_sync_outbox_replay.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "server/team_sync_binding.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "state/project_sessions.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_conflict {

namespace {

namespace repo = state::local_project_repository;
namespace documents = server::project_documents;
using project_sync::ProjectSyncStatusPayload;
using project_sync::sync_repository_error;
using types::project_model::DocumentKind;

TavikError decision_refused(std::string text) { return TavikError::edit_rejected(std::move(text)); }

bool has_code(const std::optional<std::string>& code, std::string_view a, std::string_view b) {
    return code && (*code == a || *code == b);
}

bool same_snapshot(const DocumentSnapshot& a, const DocumentSnapshot& b) {
    return a.document_id == b.document_id && a.revision == b.revision && a.content_hash == b.content_hash;
}

Result<std::optional<DocumentSnapshot>> load_keyed(const Repository& repository, const ProjectId& project_id,
                                                   DocumentKind kind, const std::string& key) {
    auto loaded = repo::load_project_document_by_key(*repository, project_id, kind, key);
    if (!loaded) return std::unexpected(sync_repository_error(loaded.error()));
    return std::move(*loaded);
}

Result<DocumentSnapshot> local_settings_for_decision(const Repository& repository, const ProjectId& project_id) {
    auto loaded = load_keyed(repository, project_id, DocumentKind::ProjectSettings, "");
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return std::unexpected(sync_repository_error("Project Sync conflict has no local Project settings"));
    return std::move(**loaded);
}

// What the command read before the decision, and the flags derived from it.
struct DecisionInputs {
    repo::CatalogProjectOwnership ownership;
    std::optional<repo::ProjectSyncState> sync_state;
    bool rebind_allowed = false;
    bool recoverable = false;
    bool team = false;
};

Result<DecisionInputs> read_decision_inputs(const Repository& repository, const ProjectId& project_id) {
    auto ownership = project_sync::project_ownership(*repository, project_id);
    if (!ownership) return std::unexpected(std::move(ownership.error()));
    DecisionInputs inputs;
    inputs.ownership = std::move(*ownership);
    inputs.team = inputs.ownership.team() != nullptr;
    auto sync_state = repo::SqliteProjectSync(repository).project_sync_state(project_id);
    if (sync_state) {
        inputs.sync_state = std::move(*sync_state);
    } else if (!(inputs.team && sync_state.error().as<repo::repository_error::TeamRequiresSync>())) {
        return std::unexpected(sync_repository_error(sync_state.error()));
    }
    const auto& state = inputs.sync_state;
    inputs.rebind_allowed = !state || state->last_error == std::optional<std::string>("server-rebind-required");
    inputs.recoverable = state && state->failed_count != 0 && has_code(state->last_error, "account-mismatch", "conflict");
    return inputs;
}

// The account and server the decision may be made under.
Result<void> require_decision_account(const DecisionInputs& inputs, const server::AccountBearer& bearer) {
    const auto& state = inputs.sync_state;
    if (!inputs.rebind_allowed) {
        if (!state || !state->server_origin || *state->server_origin != bearer.base_url) {
            return std::unexpected(decision_refused(
                "Project Sync is bound to a different server; restore that server before resolving this conflict"));
        }
    }
    if (!state || state->mode.synced() == nullptr) return {};
    if (!inputs.team && state->mode.synced()->account_id != bearer.user_id) {
        return std::unexpected(
            decision_refused("Sign in to the Personal Project's synced account before resolving this conflict"));
    }
    return {};
}

runtime::Task<Result<void>> require_team_edit_access(const server::TavikServerClient& client,
                                                     const server::AccountBearer& bearer,
                                                     const ProjectId& project_id, const std::string& team_id) {
    const std::string project_text = project_id.to_string();
    std::string asked = project_text;
    auto binding = co_await client.verify_team_project_sync_binding_with_account(bearer, std::move(asked));
    if (!binding) {
        co_return std::unexpected(
            TavikError::io("Could not verify Team Project Sync access: " + binding.error().to_string()));
    }
    if (binding->project_id != project_text || binding->owner_team_id != team_id ||
        (binding->access != "manage" && binding->access != "edit")) {
        co_return std::unexpected(decision_refused("Current account cannot edit this Team Project Sync binding"));
    }
    co_return Result<void>{};
}

TavikError account_failure(const server::ServerError& error) {
    return TavikError::io("Could not resolve Project Sync: " + error.to_string());
}

// The re-check under the locks: the decision still fits what was read.
Result<void> require_unchanged(const Repository& repository, const ProjectId& project_id,
                               const DocumentSnapshot& settings_read,
                               const std::vector<AiWorkspaceConflict>& conflicts,
                               const std::vector<VerifiedAiWorkspaceRecreation>& recreations) {
    auto settings_now = local_settings_for_decision(repository, project_id);
    if (!settings_now) return std::unexpected(std::move(settings_now.error()));
    if (!same_snapshot(*settings_now, settings_read)) {
        return std::unexpected(decision_refused("Project changed while the conflict decision was waiting; review it again"));
    }
    std::vector<std::pair<const std::string*, const DocumentSnapshot*>> read;
    for (const AiWorkspaceConflict& conflict : conflicts) read.emplace_back(&conflict.logical_key, &conflict.local);
    for (const auto& verified : recreations) read.emplace_back(&verified.logical_key, &verified.local);
    for (const auto& [key, local] : read) {
        auto now = load_keyed(repository, project_id, DocumentKind::CanvasWorkspace, *key);
        if (!now) return std::unexpected(std::move(now.error()));
        if (!*now || !same_snapshot(**now, *local)) {
            return std::unexpected(decision_refused(
                "An AI Studio Workspace changed while the conflict decision was waiting; review it again"));
        }
    }
    return {};
}

bool unsaved_marks(const state::DirtyFiles::Marks& marks) {
    return !marks.sequences.empty() || marks.media_index || marks.project_header || marks.meta;
}

Result<ProjectSyncStatusPayload> decided_status(platform::AppHandle& app, const Repository& repository,
                                                const ProjectId& project_id,
                                                const std::optional<std::string>& replay_failure,
                                                bool documents_changed) {
    auto state = repo::SqliteProjectSync(repository).project_sync_state(project_id);
    if (!state) return std::unexpected(sync_repository_error(state.error()));
    const std::optional<std::string> kept = project_sync::retained_flush_error(*state, replay_failure);
    auto payload = project_sync::verified_payload(repository, *state, kept);
    if (!payload) return std::unexpected(std::move(payload.error()));
    payload->documents_changed = documents_changed;
    return project_sync::emit_status(app, std::move(*payload));
}

}  // namespace

runtime::Task<Result<void>> persist_resolved_workspace_binding(const Repository& repository, std::string account_id,
                                                               std::string server_origin, ProjectId project_id) {
    auto location = repository->resolve_project_location(project_id);
    if (!location) co_return std::unexpected(sync_repository_error(location.error()));
    if (!*location) co_return std::unexpected(sync_repository_error("Project Sync conflict has no durable workspace"));
    const std::filesystem::path folder = **location;
    auto ownership = project_sync::project_ownership(*repository, project_id);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    std::string project_text = project_id.to_string();
    if (const auto* team = ownership->team()) {
        std::filesystem::path root = folder;
        std::string team_id = team->team_id;
        // The folder's team link names the server and account the catalogue
        // is now bound to; a stale realm would ask for a rebind on the next
        // activation.
        std::optional<std::string> bound_origin = std::move(server_origin);
        std::optional<std::string> bound_account = std::move(account_id);
        std::optional<std::string> keep_bootstrap;
        co_return co_await write_team_ownership_to_workspace(std::move(root), std::move(project_text),
                                                             std::move(team_id), std::move(bound_origin),
                                                             std::move(bound_account), std::move(keep_bootstrap));
    }
    std::filesystem::path sidecar = sidecar_path_for(folder / ".tavik" / "project.tavik");
    std::string synced_at = project_sync_catalog::saved_at_text(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    auto written = co_await write_server_link_to_meta(std::move(sidecar), std::move(project_text), std::move(synced_at),
                                                      std::move(server_origin), std::move(account_id));
    if (!written) co_return std::unexpected(TavikError::io("Could not persist Project Sync binding: " + written.error().message));
    co_return Result<void>{};
}

runtime::Task<Result<ProjectSyncStatusPayload>> resolve_project_sync_conflict_inner(
    platform::AppHandle& app, std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client,
    std::string strategy, std::string expected_project_id) {
    if (strategy != kKeepLocal && strategy != kUseRemote) {
        co_return std::unexpected(decision_refused("Unknown Project Sync conflict strategy"));
    }
    const bool keep_local = strategy == kKeepLocal;
    state::app::AppState& state = session->state();
    auto started = co_await project_sync::start_project_sync_operation(state, std::move(expected_project_id));
    if (!started) co_return std::unexpected(std::move(started.error()));
    const ProjectId project_id = started->project_id;
    auto opened = state::LocalProjectCatalog::for_app(app).repository();
    if (!opened) co_return std::unexpected(project_sync::catalog_error(opened.error()));
    const Repository repository = *opened;

    auto inputs = read_decision_inputs(repository, project_id);
    if (!inputs) co_return std::unexpected(std::move(inputs.error()));
    if (!inputs->recoverable) {
        const auto overlay = project_sync_timeline_overlay::project_wide_overlay(project_id);
        if (overlay && overlay->timeline_error == std::optional<std::string>("conflict")) {
            // The Timeline is decided under the same server and account as
            // everything else the project syncs.
            auto timeline_bearer = co_await client.capture_account_bearer("en");
            if (!timeline_bearer) co_return std::unexpected(account_failure(timeline_bearer.error()));
            const server::AccountBearer deciding_bearer = *timeline_bearer;
            if (auto allowed = require_decision_account(*inputs, deciding_bearer); !allowed) {
                co_return std::unexpected(allowed.error());
            }
            std::shared_ptr<state::ProjectSession> deciding = session;
            co_return co_await resolve_timeline_conflict(app, std::move(deciding), client, deciding_bearer, project_id,
                                                         inputs->team, keep_local);
        }
        if (!inputs->rebind_allowed && !inputs->team) {
            co_return std::unexpected(decision_refused("Project Sync has no recoverable conflict"));
        }
    }

    auto settings_read = local_settings_for_decision(repository, project_id);
    if (!settings_read) co_return std::unexpected(std::move(settings_read.error()));
    auto listed = repo::SqliteProjectSync(repository).list_project_sync_intents(
        project_id, std::numeric_limits<std::uint32_t>::max());
    if (!listed) co_return std::unexpected(sync_repository_error(listed.error()));
    bool settings_blocked = false;
    for (const repo::PendingSyncIntent& intent : *listed) {
        if (intent.document_kind == DocumentKind::ProjectSettings &&
            has_code(intent.last_error, "account-mismatch", "conflict")) {
            settings_blocked = true;
        }
    }

    auto captured = co_await client.capture_account_bearer("en");
    if (!captured) co_return std::unexpected(account_failure(captured.error()));
    const server::AccountBearer bearer = *captured;
    if (auto allowed = require_decision_account(*inputs, bearer); !allowed) co_return std::unexpected(allowed.error());
    if (const auto* team = inputs->ownership.team()) {
        auto access = co_await require_team_edit_access(client, bearer, project_id, team->team_id);
        if (!access) co_return std::unexpected(std::move(access.error()));
    }
    auto loaded = co_await load_ai_workspace_conflicts(repository, client, bearer, project_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    bool workspace_recreated = false;
    std::string settings_project = project_id.to_string();
    auto server_settings =
        co_await documents::get_project_settings_document_with_account(client, bearer, std::move(settings_project));
    if (!server_settings) {
        co_return std::unexpected(
            TavikError::io("Could not load the synced Project settings: " + server_settings.error().to_string()));
    }

    if (auto current = co_await project_sync::require_current_account_bearer(client, bearer); !current) {
        co_return std::unexpected(account_failure(current.error()));
    }
    std::optional<state::LifecycleGuard> lifecycle(co_await state.project.lifecycle->lock());
    if (auto current = co_await project_sync::require_current_account_bearer(client, bearer); !current) {
        co_return std::unexpected(account_failure(current.error()));
    }
    if (auto active = co_await project_sync::require_active_sync_project(state, project_id); !active) {
        co_return std::unexpected(std::move(active.error()));
    }

    std::vector<const AiWorkspaceConflict*> to_recreate;
    std::optional<std::filesystem::path> save_to;
    std::optional<TavikError> binding_failure;
    {
        auto project = co_await state.project.project.write();
        auto marks = co_await state.project.dirty->marks();
        if (project->is_dirty || unsaved_marks(marks)) {
            co_return std::unexpected(decision_refused("Save the current edit before resolving Project Sync"));
        }
        if (auto unchanged = require_unchanged(repository, project_id, *settings_read, loaded->conflicts,
                                               loaded->recreations);
            !unchanged) {
            co_return std::unexpected(unchanged.error());
        }
        bool settings_need_resolving = false;
        if (!inputs->team) {
            settings_need_resolving = inputs->rebind_allowed || settings_blocked;
        } else if (inputs->rebind_allowed) {
            settings_need_resolving = true;
        } else if (!inputs->recoverable && server_settings->content_hash == settings_read->content_hash) {
            co_return std::unexpected(decision_refused("Project Sync has no recoverable conflict"));
        } else {
            settings_need_resolving = settings_blocked || server_settings->content_hash != settings_read->content_hash;
        }

        // Everything the server sent is checked before the first write, so a
        // bad document refuses the decision with nothing changed.
        std::optional<types::ProjectState> adopted_project;
        if (!keep_local && settings_need_resolving) {
            auto prepared = prepare_remote_project_settings(project_id, *server_settings, *project);
            if (!prepared) co_return std::unexpected(std::move(prepared.error()));
            adopted_project = std::move(*prepared);
        }

        // A verified recreation is taken only now that the decision stands;
        // what it leaves to decide is decided with the rest.
        for (const VerifiedAiWorkspaceRecreation& verified : loaded->recreations) {
            auto adopted = adopt_verified_recreation(repository, bearer, project_id, verified);
            if (!adopted) co_return std::unexpected(std::move(adopted.error()));
            workspace_recreated = true;
            if (*adopted) loaded->conflicts.push_back(std::move(**adopted));
        }

        if (keep_local) {
            if (inputs->rebind_allowed) {
                auto set = repo::SqliteProjectSync(repository).set_project_sync_mode(
                    project_id, repo::ProjectSyncMode::synced(bearer.user_id), bearer.base_url);
                if (!set) co_return std::unexpected(sync_repository_error(set.error()));
            }
            for (const AiWorkspaceConflict& conflict : loaded->conflicts) {
                // A workspace the server deleted is made again once the
                // locks are released: no server exchange under them.
                if (conflict.remote == nullptr && !conflict.account_mismatch) {
                    to_recreate.push_back(&conflict);
                    continue;
                }
                auto kept = co_await keep_local_ai_workspace(repository, client, bearer, project_id, conflict);
                if (!kept) co_return std::unexpected(std::move(kept.error()));
            }
            if (settings_need_resolving) {
                auto kept = keep_local_project_settings(repository, bearer, *settings_read, *server_settings,
                                                        inputs->team);
                if (!kept) co_return std::unexpected(std::move(kept.error()));
            }
        } else {
            if (adopted_project) {
                auto adopted = commit_remote_project_settings(repository, bearer, *settings_read, *server_settings,
                                                              *adopted_project);
                if (!adopted) co_return std::unexpected(std::move(adopted.error()));
                save_to = std::move(*adopted);
                // The window takes the server's settings only once the
                // catalogue holds them, and then as an unsaved edit.
                *project = std::move(*adopted_project);
            }
            for (const AiWorkspaceConflict& conflict : loaded->conflicts) {
                auto applied = apply_remote_ai_workspace(repository, project_id, bearer.user_id, bearer.base_url,
                                                         conflict);
                if (!applied) co_return std::unexpected(std::move(applied.error()));
            }
        }

        // The folder's link is written last: it names the binding the
        // catalogue now holds.
        std::string bound_account = bearer.user_id;
        std::string bound_origin = bearer.base_url;
        auto bound = co_await persist_resolved_workspace_binding(repository, std::move(bound_account),
                                                                 std::move(bound_origin), project_id);
        if (!bound) binding_failure = std::move(bound.error());
    }

    if (save_to) {
        // Marked before the save: should the save fail, auto-save still
        // carries the adopted settings to disk.
        co_await state.project.dirty->mark_project_header();
        co_await state.project.dirty->mark_meta();
    }
    if (binding_failure) co_return std::unexpected(std::move(*binding_failure));
    if (!keep_local) {
        if (save_to) {
            std::optional<state::LocalProjectCatalog> catalog = state::LocalProjectCatalog::for_app(app);
            std::filesystem::path requested = *save_to;
            std::optional<std::string> no_canvas;
            auto saved = co_await save_project_inner_with_canvas_under_lifecycle(
                &app, std::move(catalog), std::move(requested), std::move(no_canvas), state);
            if (!saved) co_return std::unexpected(std::move(saved.error()));
        }
        co_return decided_status(app, repository, project_id, std::nullopt,
                                 workspace_recreated || !loaded->conflicts.empty());
    }

    lifecycle.reset();
    for (const AiWorkspaceConflict* conflict : to_recreate) {
        auto recreated = co_await recreate_deleted_ai_workspace(repository, client, bearer, project_id, *conflict);
        if (!recreated) co_return std::unexpected(std::move(recreated.error()));
        workspace_recreated = true;
    }
    auto replayed =
        co_await project_sync_outbox_replay::replay_project_sync_outbox(repository, client, bearer, project_id);
    if (!replayed) co_return std::unexpected(std::move(replayed.error()));
    co_return decided_status(app, repository, project_id, replayed->failure,
                             workspace_recreated || replayed->documents_changed);
}

}  // namespace tavik::commands::project::project_sync_conflict
