#include "persistence/sync/project_sync_reconcile.hpp"

#include <chrono>
#include <limits>
#include <set>

#include "persistence/sync/project_sync_recipe_recovery.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "utils/json/json.hpp"
#include "utils/text.hpp"

namespace tavik::commands::project::project_sync_reconcile {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::DocumentKind;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

using project_sync::sync_repository_error;

std::optional<json::UtcDateTime> instant(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string error;
    return json::detail::parse_rfc3339(*text, error);
}

constexpr std::string_view kKeptChanging =
    "Project Sync conflict: AI Studio Workspace kept changing during sync; retry after the local edits settle";

using server::project_documents::KeyedProjectDocumentSnapshot;

// The owner keys a server state never brings: the local copy's, or, for a
// workspace new here, the signed-in account's private ones.
void set_owner_keys(nlohmann::json& state, const nlohmann::json* local_state, const server::AccountBearer& bearer) {
    for (const char* identity : {"ownerUserId", "scope", "participantUserIds"}) {
        if (local_state != nullptr) {
            const auto own = local_state->is_object() ? local_state->find(identity) : local_state->end();
            state[identity] = local_state->is_object() && own != local_state->end() ? *own : nlohmann::json(nullptr);
        }
    }
    if (local_state == nullptr) {
        state["ownerUserId"] = bearer.user_id;
        state["scope"] = nlohmann::json{{"kind", "private"}};
        state["participantUserIds"] = nlohmann::json::array({bearer.user_id});
    }
}

// A server state is stored only when it is an object and hashes to the hash
// the server claims for it: a wrong stored hash would make every later
// comparison wrong.
Result<void> require_adoptable(const KeyedProjectDocumentSnapshot& record) {
    if (!record.state.is_object()) return std::unexpected(sync_repository_error("Server returned an invalid AI Studio Workspace"));
    auto hash = repo::state_content_hash(record.state);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
    if (*hash != record.content_hash) return std::unexpected(sync_repository_error("Server returned an invalid AI Studio Workspace"));
    return {};
}

Result<std::string> synced_hash(const repo::DocumentSnapshot& local) {
    auto normalised = project_workspaces_projection::project_sync_workspace_document(local.state);
    if (!normalised) return std::unexpected(sync_repository_error(normalised.error()));
    auto hash = repo::state_content_hash(*normalised);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
    return std::move(*hash);
}

Result<void> queue_conflict(const Repository& repository, const server::AccountBearer& bearer,
                            const ProjectId& project_id, const repo::DocumentSnapshot& local, std::uint64_t revision,
                            std::string_view kind) {
    auto queued = project_sync_queue::queue_current_ai_workspace(repository, bearer, project_id, local, revision, kind);
    if (!queued) return std::unexpected(std::move(queued.error()));
    auto marked = repo::update_intent(*repository, queued->commit_id, bearer.user_id, "failed", "conflict", true);
    if (!marked) return std::unexpected(sync_repository_error(marked.error()));
    return {};
}

enum class Step { Done, Changed, LostRace };

// Step 5 of the server record loop: one workspace known on both sides under
// the same document id and with nothing waiting in the outbox.
Result<Step> same_identity(const Repository& repository, const server::AccountBearer& bearer,
                           const ProjectId& project_id, const repo::DocumentSnapshot& local,
                           const KeyedProjectDocumentSnapshot& record) {
    auto local_hash = synced_hash(local);
    if (!local_hash) return std::unexpected(std::move(local_hash.error()));
    repo::SqliteProjectSync sync(repository);
    if (*local_hash == record.content_hash) {
        auto recorded = sync.set_project_sync_remote_head(project_id, local.document_id, RevisionNumber{record.revision},
                                                          local.revision, record.content_hash, bearer.base_url);
        if (!recorded) return std::unexpected(sync_repository_error(recorded.error()));
        return Step::Done;
    }
    auto head = sync.project_sync_head(project_id, local.document_id);
    if (!head) return std::unexpected(sync_repository_error(head.error()));
    bool upload = false;
    bool conflict = false;
    if (!*head) {
        auto outlived = local_outlived_remote(repository, local.document_id, record.committed_at);
        if (!outlived) return std::unexpected(std::move(outlived.error()));
        upload = *outlived;
        conflict = !*outlived;
    } else {
        const auto& h = **head;
        const bool local_moved = !(h.local_revision_number == local.revision && h.content_hash == *local_hash);
        const bool server_moved = !(h.remote_revision_number.value == record.revision && h.content_hash == record.content_hash);
        conflict = local_moved && server_moved;
        upload = local_moved && !server_moved;
    }
    if (conflict) {
        auto kept = queue_conflict(repository, bearer, project_id, local, record.revision, "canvas-workspace.conflict");
        if (!kept) return std::unexpected(std::move(kept.error()));
        return Step::Done;
    }
    if (upload) {
        auto queued = project_sync_queue::queue_current_ai_workspace(repository, bearer, project_id, local,
                                                                     record.revision,
                                                                     "canvas-workspace.reactivated-local");
        if (!queued) return std::unexpected(std::move(queued.error()));
        return Step::Done;
    }

    // Only the server moved: take its copy.
    if (auto adoptable = require_adoptable(record); !adoptable) return std::unexpected(std::move(adoptable.error()));
    nlohmann::json state = record.state;
    set_owner_keys(state, &local.state, bearer);
    project_workspaces_projection::restore_device_local_fields(state, local.state);
    auto hash = repo::state_content_hash(state);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
    OperationEnvelope operation;
    operation.operation_id = utils::Uuid::v4();
    operation.document_id = local.document_id;
    operation.base_revision = local.revision;
    operation.actor = Actor{"project-sync", ActorKind::System, "remote"};
    operation.payload = nlohmann::json{{"kind", "canvas-workspace.fast-forwarded"}, {"remoteRevision", record.revision}};
    operation.client_created_at =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = local.document_id;
    request.expected_revision = local.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = std::move(state);
    request.content_hash = std::move(*hash);
    auto forwarded = sync.fast_forward_remote_document(request, bearer.user_id, bearer.base_url, record.content_hash,
                                                       RevisionNumber{record.revision});
    if (!forwarded) {
        if (forwarded.error().as<repo::repository_error::RevisionConflict>()) return Step::LostRace;
        return std::unexpected(sync_repository_error(forwarded.error()));
    }
    auto reloaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace,
                                                       record.logical_key);
    if (!reloaded) return std::unexpected(sync_repository_error(reloaded.error()));
    if (!*reloaded) return std::unexpected(sync_repository_error("AI Studio Workspace disappeared during sync"));
    return Step::Changed;
}

}  // namespace

runtime::Task<Result<bool>> reconcile_remote_ai_workspaces_attempt(const Repository& repository,
                                                                   const server::TavikServerClient& client,
                                                                   const server::AccountBearer& bearer_in,
                                                                   const ProjectId& project_id,
                                                                   bool& changed_during_sync) {
    auto ownership = project_sync::project_ownership(*repository, project_id);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    if (ownership->team() != nullptr) co_return false;

    std::string project_text = project_id.to_string();
    auto listed = co_await project_sync::list_ai_workspaces(client, bearer_in, project_text);
    if (!listed) {
        co_return std::unexpected(
            project_sync::team_sync_server_failure("list synced AI Studio Workspaces", listed.error()));
    }
    const server::AccountBearer bearer = listed->bearer;
    repo::SqliteProjectSync sync(repository);
    constexpr auto kAll = std::numeric_limits<std::uint32_t>::max();
    auto intents = sync.list_project_sync_intents(project_id, kAll);
    if (!intents) co_return std::unexpected(sync_repository_error(intents.error()));
    auto deletions = sync.list_project_sync_deletions(project_id, kAll);
    if (!deletions) co_return std::unexpected(sync_repository_error(deletions.error()));
    std::set<types::project_model::DocumentId> with_intent;
    for (const auto& intent : *intents) with_intent.insert(intent.document_id);
    std::set<std::string> deleted_keys;
    for (const auto& deletion : *deletions) deleted_keys.insert(deletion.logical_key);
    std::set<std::string> server_keys;
    for (const auto& record : listed->documents) server_keys.insert(record.logical_key);

    bool changed = false;
    for (const KeyedProjectDocumentSnapshot& record : listed->documents) {
        if (deleted_keys.contains(record.logical_key)) continue;
        if (record.project_id != project_text || record.kind != "canvas-workspace" ||
            utils::trim_unicode_space(record.logical_key).empty()) {
            co_return std::unexpected(sync_repository_error("Server returned an invalid AI Studio Workspace identity"));
        }
        auto loaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace,
                                                         record.logical_key);
        if (!loaded) co_return std::unexpected(sync_repository_error(loaded.error()));

        if (!*loaded) {
            auto id = types::project_model::DocumentId::parse(record.document_id);
            if (!id) co_return std::unexpected(sync_repository_error("Server returned an invalid AI Studio document ID"));
            if (auto adoptable = require_adoptable(record); !adoptable) {
                co_return std::unexpected(std::move(adoptable.error()));
            }
            nlohmann::json state = record.state;
            set_owner_keys(state, nullptr, bearer);
            auto hash = repo::state_content_hash(state);
            if (!hash) co_return std::unexpected(TavikError::serialization(hash.error().to_string()));
            auto created = repo::create_keyed_document(*repository, project_id, *id, DocumentKind::CanvasWorkspace,
                                                       record.logical_key, record.schema_version, state, *hash);
            if (!created) co_return std::unexpected(sync_repository_error(created.error()));
            changed = true;
            auto recorded = sync.set_project_sync_remote_head(project_id, created->document_id,
                                                              RevisionNumber{record.revision}, created->revision,
                                                              record.content_hash, bearer.base_url);
            if (!recorded) co_return std::unexpected(sync_repository_error(recorded.error()));
            continue;
        }
        repo::DocumentSnapshot local = std::move(**loaded);
        if (local.document_id.to_string() != record.document_id) {
            // The server made the workspace again under a new id: take that
            // identity only on the server's proof that it is the recreation
            // of this very document.
            auto replacement_id = types::project_model::DocumentId::parse(record.document_id);
            if (!replacement_id) {
                co_return std::unexpected(sync_repository_error(
                    "Project Sync conflict: the server AI Studio Workspace has an invalid replacement identity"));
            }
            std::string proof_project = project_text;
            std::string proof_key = record.logical_key;
            std::string proof_document = record.document_id;
            std::string replaced_document = local.document_id.to_string();
            auto proof = co_await server::project_documents::verify_canvas_workspace_sync_recreation_with_account(
                client, bearer, std::move(proof_project), std::move(proof_key), std::move(proof_document),
                std::move(replaced_document));
            if (!proof) {
                co_return std::unexpected(sync_repository_error(
                    "Project Sync conflict: the replacement AI Studio Workspace is not a verified recreation: " +
                    proof.error().to_string()));
            }
            auto proof_hash = repo::state_content_hash(proof->state);
            if (proof->project_id != project_text || proof->document_id != record.document_id || proof->revision != 0 ||
                proof->schema_version != 4 || !proof_hash || *proof_hash != proof->content_hash) {
                co_return std::unexpected(
                    sync_repository_error("Project Sync conflict: the server returned invalid AI Studio recreation proof"));
            }
            if (auto current = co_await project_sync::require_current_account_bearer(client, bearer); !current) {
                co_return std::unexpected(TavikError::io(current.error().to_string()));
            }
            auto form = project_workspaces_projection::project_sync_workspace_document(local.state);
            if (!form) co_return std::unexpected(sync_repository_error(form.error()));
            auto form_hash = repo::state_content_hash(*form);
            if (!form_hash) co_return std::unexpected(TavikError::serialization(form_hash.error().to_string()));
            repo::KeyedIdentityReplacement replacement;
            replacement.kind = DocumentKind::CanvasWorkspace;
            replacement.logical_key = record.logical_key;
            replacement.project_id = project_id;
            replacement.expected_revision = local.revision;
            replacement.document_id = *replacement_id;
            replacement.remote_revision = RevisionNumber{proof->revision};
            replacement.remote_content_hash = proof->content_hash;
            replacement.server_origin = bearer.base_url;
            replacement.account_id = bearer.user_id;
            auto replaced = sync.replace_keyed_document_identity(replacement);
            if (!replaced) {
                if (replaced.error().as<repo::repository_error::RevisionConflict>()) {
                    changed_during_sync = true;
                    co_return changed;
                }
                co_return std::unexpected(sync_repository_error(replaced.error()));
            }
            changed = true;
            local = std::move(*replaced);
            if (*form_hash != proof->content_hash || *form != proof->state) {
                auto kept = queue_conflict(repository, bearer, project_id, local, record.revision,
                                           "canvas-workspace.generation-conflict");
                if (!kept) co_return std::unexpected(std::move(kept.error()));
                continue;
            }
        }
        if (with_intent.contains(local.document_id)) {
            if (auto current = co_await project_sync::require_current_account_bearer(client, bearer); !current) {
                co_return std::unexpected(TavikError::io(current.error().to_string()));
            }
            // The outbox owns the workspace; only a queue stuck on the
            // server's legacy recipe refusal is put right here.
            auto requeued = recipe_recovery::recover_legacy_recipe_queue(repository, bearer, project_id, local, record);
            if (!requeued) co_return std::unexpected(std::move(requeued.error()));
            changed = changed || *requeued;
            continue;
        }
        auto step = same_identity(repository, bearer, project_id, local, record);
        if (!step) co_return std::unexpected(std::move(step.error()));
        if (*step == Step::LostRace) {
            changed_during_sync = true;
            co_return changed;
        }
        changed = changed || *step == Step::Changed;
    }

    // Synced workspaces the server no longer lists.
    auto locals = repo::list_project_documents(*repository, project_id, DocumentKind::CanvasWorkspace);
    if (!locals) co_return std::unexpected(sync_repository_error(locals.error()));
    for (const repo::KeyedDocumentSnapshot& keyed : *locals) {
        if (server_keys.contains(keyed.logical_key) || deleted_keys.contains(keyed.logical_key)) continue;
        auto head = sync.project_sync_head(project_id, keyed.snapshot.document_id);
        if (!head) co_return std::unexpected(sync_repository_error(head.error()));
        if (!*head) continue;
        bool marked_any = false;
        for (const auto& intent : *intents) {
            if (intent.document_id != keyed.snapshot.document_id) continue;
            marked_any = true;
            auto marked = repo::update_intent(*repository, intent.intent_id, intent.account_id, "failed", "conflict", true);
            if (!marked) co_return std::unexpected(sync_repository_error(marked.error()));
        }
        if (marked_any) continue;
        auto kept = preserve_remote_deleted_ai_workspace(repository, bearer, project_id, keyed.snapshot);
        if (!kept) co_return std::unexpected(std::move(kept.error()));
    }
    co_return changed;
}

runtime::Task<Result<bool>> reconcile_remote_ai_workspaces(const Repository& repository,
                                                           const server::TavikServerClient& client,
                                                           const server::AccountBearer& bearer,
                                                           const ProjectId& project_id) {
    bool result = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool changed_during_sync = false;
        auto changed =
            co_await reconcile_remote_ai_workspaces_attempt(repository, client, bearer, project_id, changed_during_sync);
        if (!changed) co_return std::unexpected(std::move(changed.error()));
        result = result || *changed;
        if (!changed_during_sync) co_return result;
    }
    co_return std::unexpected(sync_repository_error(std::string(kKeptChanging)));
}

runtime::Task<Result<bool>> ai_workspace_pass(const Repository& repository, const server::TavikServerClient& client,
                                              const server::AccountBearer& bearer, const ProjectId& project_id) {
    auto changed = co_await reconcile_remote_ai_workspaces(repository, client, bearer, project_id);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    auto seeded = co_await seed_unheaded_ai_workspaces(repository, client, bearer, project_id);
    if (!seeded) co_return std::unexpected(std::move(seeded.error()));
    co_return *changed;
}

Result<bool> local_outlived_remote(const Repository& repository, const types::project_model::DocumentId& document_id,
                                   const std::optional<std::string>& remote_committed_at) {
    repo::SqliteProjectSync sync(repository);
    auto edited = sync.last_user_edit_at(document_id);
    if (!edited) return std::unexpected(sync_repository_error(edited.error()));
    const auto local = instant(*edited);
    const auto remote = instant(remote_committed_at);
    return local && remote && *local > *remote;
}

Result<void> preserve_remote_deleted_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                                  const ProjectId& project_id, const repo::DocumentSnapshot& local) {
    auto queued = project_sync_queue::queue_current_ai_workspace(repository, bearer, project_id, local, 0,
                                                                 "canvas-workspace.remote-deleted-conflict");
    if (!queued) return std::unexpected(std::move(queued.error()));
    auto marked = repo::update_intent(*repository, queued->commit_id, bearer.user_id, "failed", "conflict", true);
    if (!marked) return std::unexpected(sync_repository_error(marked.error()));
    return {};
}

runtime::Task<std::expected<server::project_documents::ProjectDocumentSnapshot, server::ServerError>>
ensure_project_settings_document(const server::TavikServerClient& client, const server::AccountBearer& bearer,
                                 const ProjectId& project_id, const repo::DocumentSnapshot& local) {
    std::string project_text = project_id.to_string();
    auto found = co_await server::project_documents::get_project_settings_document_with_account(client, bearer,
                                                                                                project_text);
    if (found || !found.error().is_status(404)) co_return found;
    std::string kind = "project-settings";
    std::optional<std::string> no_key;
    std::string document_id = local.document_id.to_string();
    auto created = co_await server::project_documents::create_sync_document_with_account(
        client, bearer, std::move(project_text), std::move(kind), std::move(no_key), std::move(document_id),
        local.schema_version, local.state, local.content_hash);
    co_return created;
}

nlohmann::json reactivation_payload(const repo::DocumentSnapshot& local, std::uint64_t server_revision) {
    return nlohmann::json{
        {"commit_id", utils::Uuid::v4().to_string()},
        {"expected_revision", server_revision},
        {"snapshot", local.state},
        {"content_hash", local.content_hash},
        {"operations", nlohmann::json::array({nlohmann::json{{"operation_id", utils::Uuid::v4().to_string()},
                                                             {"base_revision", server_revision},
                                                             {"payload", {{"kind", "project-sync.reactivated"}}}}})}};
}

Result<void> require_safe_reactivation_baseline(const std::optional<repo::ProjectSyncHead>& head,
                                                std::uint64_t server_revision, std::string_view server_hash,
                                                std::string_view local_hash) {
    const bool safe = head ? head->remote_revision_number.value == server_revision : server_hash == local_hash;
    if (safe) return {};
    return std::unexpected(
        sync_repository_error("Project Sync conflict: the server Project document changed while Project Sync was disabled"));
}

Result<void> require_canonical_server_project_id(const ProjectId& project_id, std::string_view server_project_id) {
    if (server_project_id == project_id.to_string()) return {};
    return std::unexpected(sync_repository_error(
        "This project uses a legacy server link. Project Sync migration is required before it can preserve this "
        "project's canonical identity."));
}

runtime::Task<Result<void>> seed_unheaded_ai_workspaces(const Repository& repository,
                                                        const server::TavikServerClient& client,
                                                        const server::AccountBearer& bearer,
                                                        const ProjectId& project_id) {
    auto ownership = project_sync::project_ownership(*repository, project_id);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    if (ownership->team() != nullptr) co_return Result<void>{};
    auto workspaces = repo::list_project_documents(*repository, project_id, DocumentKind::CanvasWorkspace);
    if (!workspaces) co_return std::unexpected(sync_repository_error(workspaces.error()));
    repo::SqliteProjectSync sync(repository);

    for (const repo::KeyedDocumentSnapshot& keyed : *workspaces) {
        const repo::DocumentSnapshot& local = keyed.snapshot;
        auto head = sync.project_sync_head(project_id, local.document_id);
        if (!head) co_return std::unexpected(sync_repository_error(head.error()));
        if (*head) continue;
        auto normalised = project_workspaces_projection::project_sync_workspace_document(local.state);
        if (!normalised) co_return std::unexpected(sync_repository_error(normalised.error()));
        auto hash = repo::state_content_hash(*normalised);
        if (!hash) co_return std::unexpected(TavikError::serialization(hash.error().to_string()));

        // Named locals across the co_await (GCC 12 and awaited temporaries).
        std::string project_text = project_id.to_string();
        std::string kind = "canvas-workspace";
        std::optional<std::string> key = keyed.logical_key;
        auto remote = co_await server::project_documents::get_sync_document_with_account(client, bearer, project_text,
                                                                                         kind, key);
        if (!remote && remote.error().is_status(404)) {
            std::string document_id = local.document_id.to_string();
            remote = co_await server::project_documents::create_sync_document_with_account(
                client, bearer, std::move(project_text), std::move(kind), std::move(key), std::move(document_id),
                local.schema_version, *normalised, *hash);
            if (!remote) {
                co_return std::unexpected(project_sync::team_sync_server_failure("seed AI Studio sync", remote.error()));
            }
        } else if (!remote) {
            co_return std::unexpected(project_sync::team_sync_server_failure("read AI Studio sync", remote.error()));
        }

        if (remote->content_hash == *hash) {
            auto recorded = sync.set_project_sync_remote_head(project_id, local.document_id,
                                                              RevisionNumber{remote->revision}, local.revision, *hash,
                                                              bearer.base_url);
            if (!recorded) co_return std::unexpected(sync_repository_error(recorded.error()));
            continue;
        }
        auto outlived = local_outlived_remote(repository, local.document_id, remote->committed_at);
        if (!outlived) co_return std::unexpected(std::move(outlived.error()));
        const char* queued_kind = *outlived ? "canvas-workspace.seed-stale-remote" : "canvas-workspace.seed-conflict";
        auto queued = project_sync_queue::queue_current_ai_workspace(repository, bearer, project_id, local,
                                                                     remote->revision, queued_kind);
        if (!queued) co_return std::unexpected(std::move(queued.error()));
        if (!*outlived) {
            auto marked = repo::update_intent(*repository, queued->commit_id, bearer.user_id, "failed", "conflict", true);
            if (!marked) co_return std::unexpected(sync_repository_error(marked.error()));
        }
    }
    co_return Result<void>{};
}

}  // namespace tavik::commands::project::project_sync_reconcile
