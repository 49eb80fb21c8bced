#include "persistence/sync/project_sync_conflict_resolution_workspaces.hpp"

#include <limits>

#include "persistence/sync/project_sync_queue.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"

namespace tavik::commands::project::project_sync_conflict {

namespace {

namespace repo = state::local_project_repository;
namespace documents = server::project_documents;
using project_sync::sync_repository_error;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;

constexpr std::uint32_t kWorkspaceSchema = 4;

// The workspace as the server holds it, with its content hash.
struct WorkspaceSyncForm {
    nlohmann::json state;
    std::string content_hash;
};

Result<WorkspaceSyncForm> workspace_sync_form(const DocumentSnapshot& local) {
    auto form = project_workspaces_projection::project_sync_workspace_document(local.state);
    if (!form) return std::unexpected(sync_repository_error(form.error()));
    auto hash = repo::state_content_hash(*form);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
    return WorkspaceSyncForm{std::move(*form), std::move(*hash)};
}

bool is_conflict_code(const std::optional<std::string>& code) {
    return code == std::optional<std::string>("conflict") || code == std::optional<std::string>("account-mismatch");
}

// A server copy of `local`'s key under another document id, checked against
// the server's proof that it recreates this very workspace. Nothing is
// written here: the decision may still be refused.
runtime::Task<Result<VerifiedAiWorkspaceRecreation>> verify_conflict_recreation(
    const server::TavikServerClient& client, const server::AccountBearer& bearer, const ProjectId& project_id,
    const DocumentSnapshot& local, std::string key, std::shared_ptr<const documents::ProjectDocumentSnapshot> remote) {
    auto recreated_id = DocumentId::parse(remote->document_id);
    if (!recreated_id) {
        co_return std::unexpected(sync_repository_error("The synced AI Studio Workspace has an invalid identity"));
    }
    const std::string project_text = project_id.to_string();
    std::string proof_project = project_text;
    std::string proof_key = key;
    std::string proof_document = remote->document_id;
    std::string replaced = local.document_id.to_string();
    auto proof = co_await documents::verify_canvas_workspace_sync_recreation_with_account(
        client, bearer, std::move(proof_project), std::move(proof_key), std::move(proof_document),
        std::move(replaced));
    if (!proof) {
        co_return std::unexpected(sync_repository_error(
            "The synced AI Studio Workspace is not a verified descendant: " + proof.error().to_string()));
    }
    if (!valid_recreation_proof(*proof, recreated_id->to_string(), project_text)) {
        co_return std::unexpected(sync_repository_error("The synced AI Studio Workspace has invalid recreation proof"));
    }
    auto form = workspace_sync_form(local);
    if (!form) co_return std::unexpected(std::move(form.error()));
    const bool holds_local_work = remote->project_id == project_text && remote->schema_version == kWorkspaceSchema &&
                                  remote->revision == 0 && remote->state == proof->state &&
                                  remote->content_hash == proof->content_hash && form->state == proof->state &&
                                  form->content_hash == proof->content_hash;
    co_return VerifiedAiWorkspaceRecreation{std::move(key), local, *recreated_id, proof->content_hash,
                                            holds_local_work, std::move(remote)};
}

// The identity move of a workspace whose waiting commit another account
// made. The catalogue keeps such a commit from an unattended move; here the
// user is deciding it, so the move goes on without an account and the
// commit goes with the old document. A commit for another server is no
// part of this decision and refuses the move.
Result<void> move_mismatched_onto_recreation(const Repository& repository, const server::AccountBearer& bearer,
                                             const ProjectId& project_id,
                                             const VerifiedAiWorkspaceRecreation& verified) {
    repo::SqliteProjectSync sync(repository);
    auto listed = sync.list_project_sync_intents(project_id, std::numeric_limits<std::uint32_t>::max());
    if (!listed) return std::unexpected(sync_repository_error(listed.error()));
    for (const repo::PendingSyncIntent& intent : *listed) {
        if (intent.document_id == verified.local.document_id && intent.server_origin != bearer.base_url) {
            return std::unexpected(
                sync_repository_error("AI Studio Workspace has pending changes under another server"));
        }
    }
    repo::KeyedIdentityReplacement replacement;
    replacement.kind = DocumentKind::CanvasWorkspace;
    replacement.logical_key = verified.logical_key;
    replacement.project_id = project_id;
    replacement.expected_revision = verified.local.revision;
    replacement.document_id = verified.recreated_id;
    replacement.remote_revision = types::project_model::RevisionNumber{0};
    replacement.remote_content_hash = verified.content_hash;
    replacement.server_origin = bearer.base_url;
    auto replaced = sync.replace_keyed_document_identity(replacement);
    if (!replaced) return std::unexpected(sync_repository_error(replaced.error()));
    return {};
}

}  // namespace

DocumentId recreated_document_id(const DocumentId& local) {
    return DocumentId(utils::Uuid::v5(local.uuid(), kRecreationName));
}

bool valid_server_workspace_copy(const documents::ProjectDocumentSnapshot& copy, std::string_view project_text) {
    auto hash = repo::state_content_hash(copy.state);
    return copy.project_id == project_text && copy.schema_version == kWorkspaceSchema && copy.state.is_object() &&
           hash && *hash == copy.content_hash;
}

bool valid_recreation_proof(const documents::ProjectDocumentSnapshot& proof, std::string_view document_id,
                            std::string_view project_text) {
    auto hash = repo::state_content_hash(proof.state);
    return proof.document_id == document_id && proof.project_id == project_text && proof.revision == 0 &&
           proof.schema_version == kWorkspaceSchema && hash && *hash == proof.content_hash;
}

runtime::Task<Result<LoadedAiWorkspaceConflicts>> load_ai_workspace_conflicts(const Repository& repository,
                                                                              const server::TavikServerClient& client,
                                                                              const server::AccountBearer& bearer,
                                                                              const ProjectId& project_id) {
    auto listed = repo::SqliteProjectSync(repository).list_project_sync_intents(
        project_id, std::numeric_limits<std::uint32_t>::max());
    if (!listed) co_return std::unexpected(sync_repository_error(listed.error()));
    LoadedAiWorkspaceConflicts loaded;
    for (const repo::PendingSyncIntent& intent : *listed) {
        if (intent.document_kind != DocumentKind::CanvasWorkspace || !is_conflict_code(intent.last_error) ||
            intent.logical_key.empty()) {
            continue;
        }
        auto local = repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace,
                                                        intent.logical_key);
        if (!local) co_return std::unexpected(sync_repository_error(local.error()));
        if (!*local) {
            co_return std::unexpected(sync_repository_error("Project Sync conflict has no local AI Studio Workspace"));
        }
        if ((*local)->document_id != intent.document_id) {
            co_return std::unexpected(
                sync_repository_error("Project Sync conflict points at another AI Studio Workspace"));
        }
        const std::string project_text_for_checks = project_id.to_string();
        std::string project_text = project_text_for_checks;
        std::string kind = "canvas-workspace";
        std::optional<std::string> key = intent.logical_key;
        auto fetched = co_await documents::get_sync_document_with_account(client, bearer, std::move(project_text),
                                                                          std::move(kind), std::move(key));
        std::shared_ptr<const documents::ProjectDocumentSnapshot> remote;
        if (fetched) {
            remote = std::make_shared<const documents::ProjectDocumentSnapshot>(std::move(*fetched));
        } else if (!fetched.error().is_status(404)) {
            co_return std::unexpected(
                TavikError::io("Could not load the synced AI Studio Workspace: " + fetched.error().to_string()));
        }
        const bool account_mismatch = intent.last_error == std::optional<std::string>("account-mismatch");
        if (remote && remote->document_id == (*local)->document_id.to_string() &&
            !valid_server_workspace_copy(*remote, project_text_for_checks)) {
            co_return std::unexpected(sync_repository_error("Server returned an invalid AI Studio Workspace"));
        }
        if (!remote || remote->document_id == (*local)->document_id.to_string()) {
            loaded.conflicts.push_back(
                AiWorkspaceConflict{intent.logical_key, std::move(**local), remote.get(), account_mismatch, remote});
            continue;
        }
        std::string followed_key = intent.logical_key;
        std::shared_ptr<const documents::ProjectDocumentSnapshot> followed_remote = remote;
        auto verified = co_await verify_conflict_recreation(client, bearer, project_id, **local,
                                                            std::move(followed_key), std::move(followed_remote));
        if (!verified) co_return std::unexpected(std::move(verified.error()));
        verified->account_mismatch = account_mismatch;
        loaded.recreations.push_back(std::move(*verified));
    }
    co_return loaded;
}

Result<std::optional<AiWorkspaceConflict>> adopt_verified_recreation(const Repository& repository,
                                                                     const server::AccountBearer& bearer,
                                                                     const ProjectId& project_id,
                                                                     const VerifiedAiWorkspaceRecreation& verified) {
    auto moved = verified.account_mismatch
                     ? move_mismatched_onto_recreation(repository, bearer, project_id, verified)
                     : finish_recreated_ai_workspace(repository, bearer, project_id, verified.local,
                                                     verified.recreated_id, 0, verified.content_hash);
    if (!moved) return std::unexpected(std::move(moved.error()));
    if (verified.holds_local_work) return std::optional<AiWorkspaceConflict>();

    auto reloaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace,
                                                       verified.logical_key);
    if (!reloaded) return std::unexpected(sync_repository_error(reloaded.error()));
    if (!*reloaded) return std::unexpected(sync_repository_error("Recreated AI Studio Workspace disappeared"));
    auto queued = project_sync_queue::queue_current_ai_workspace(repository, bearer, project_id, std::move(**reloaded),
                                                                 verified.remote->revision,
                                                                 "canvas-workspace.generation-conflict");
    if (!queued) return std::unexpected(std::move(queued.error()));
    auto marked = repo::update_intent(*repository, queued->commit_id, bearer.user_id, "failed", "conflict", true);
    if (!marked) return std::unexpected(sync_repository_error(marked.error()));
    return std::optional<AiWorkspaceConflict>(AiWorkspaceConflict{verified.logical_key, std::move(queued->snapshot),
                                                                  verified.remote.get(), false, verified.remote});
}

runtime::Task<Result<void>> recreate_deleted_ai_workspace(const Repository& repository,
                                                          const server::TavikServerClient& client,
                                                          const server::AccountBearer& bearer,
                                                          const ProjectId& project_id,
                                                          const AiWorkspaceConflict& conflict) {
    const DocumentId recreated = recreated_document_id(conflict.local.document_id);
    auto form = workspace_sync_form(conflict.local);
    if (!form) co_return std::unexpected(std::move(form.error()));
    std::string project_text = project_id.to_string();
    std::string key = conflict.logical_key;
    std::string document_id = recreated.to_string();
    std::string replaces = conflict.local.document_id.to_string();
    nlohmann::json initial_state = form->state;
    std::string content_hash = form->content_hash;
    auto answered = co_await documents::recreate_canvas_workspace_sync_document_with_account(
        client, bearer, std::move(project_text), std::move(key), std::move(document_id), std::move(replaces),
        kWorkspaceSchema, std::move(initial_state), std::move(content_hash));
    if (!answered) {
        co_return std::unexpected(
            TavikError::io("Could not restore the local AI Studio Workspace: " + answered.error().to_string()));
    }
    if (answered->document_id != recreated.to_string() || answered->content_hash != form->content_hash ||
        answered->project_id != project_id.to_string()) {
        co_return std::unexpected(
            sync_repository_error("The restored AI Studio Workspace has another document identity"));
    }
    co_return finish_recreated_ai_workspace(repository, bearer, project_id, conflict.local, recreated,
                                            answered->revision, form->content_hash);
}

runtime::Task<Result<bool>> keep_local_ai_workspace(const Repository& repository,
                                                    const server::TavikServerClient& client,
                                                    const server::AccountBearer& bearer, const ProjectId& project_id,
                                                    const AiWorkspaceConflict& conflict) {
    if (conflict.remote != nullptr || conflict.account_mismatch) {
        const std::uint64_t expected = conflict.remote != nullptr ? conflict.remote->revision : 0;
        const std::string_view kind = conflict.remote != nullptr ? "canvas-workspace.conflict.keep-local"
                                                                 : "canvas-workspace.account-mismatch.keep-local";
        auto queued = project_sync_queue::queue_current_ai_workspace_after_explicit_resolution(
            repository, bearer, project_id, conflict.local, expected, kind);
        if (!queued) co_return std::unexpected(std::move(queued.error()));
        co_return false;
    }
    auto recreated = co_await recreate_deleted_ai_workspace(repository, client, bearer, project_id, conflict);
    if (!recreated) co_return std::unexpected(std::move(recreated.error()));
    co_return true;
}

}  // namespace tavik::commands::project::project_sync_conflict
