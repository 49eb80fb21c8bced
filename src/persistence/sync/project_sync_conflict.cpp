#include "persistence/sync/project_sync_conflict.hpp"

#include <chrono>

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/client.hpp"
#include "server/project_sync_guards.hpp"
#include "server/project_documents.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"

namespace tavik::commands::project::project_sync_conflict {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::DocumentKind;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

using project_sync::sync_repository_error;

}  // namespace

Result<void> apply_remote_ai_workspace(const Repository& repository, const ProjectId& project_id,
                                       std::string_view account_id, std::string_view server_origin,
                                       const AiWorkspaceConflict& conflict) {
    if (conflict.remote == nullptr) {
        auto deleted = repo::delete_keyed_document(*repository, project_id, DocumentKind::CanvasWorkspace,
                                                   conflict.logical_key, conflict.local.revision);
        if (!deleted) return std::unexpected(sync_repository_error(deleted.error()));
        return {};
    }
    const auto& remote = *conflict.remote;
    if (!remote.state.is_object()) return std::unexpected(sync_repository_error("The synced AI Studio Workspace is invalid"));
    nlohmann::json state = remote.state;
    for (const char* identity : {"ownerUserId", "scope", "participantUserIds"}) {
        const auto own = conflict.local.state.is_object() ? conflict.local.state.find(identity)
                                                          : conflict.local.state.end();
        state[identity] =
            conflict.local.state.is_object() && own != conflict.local.state.end() ? *own : nlohmann::json(nullptr);
    }
    project_workspaces_projection::restore_device_local_fields(state, conflict.local.state);
    auto hash = repo::state_content_hash(state);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));

    OperationEnvelope operation;
    operation.operation_id = utils::Uuid::v4();
    operation.document_id = conflict.local.document_id;
    operation.base_revision = conflict.local.revision;
    operation.actor = Actor{"project-sync", ActorKind::System, "remote"};
    operation.payload =
        nlohmann::json{{"kind", "canvas-workspace.conflict.use-remote"}, {"remoteRevision", remote.revision}};
    operation.client_created_at =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = conflict.local.document_id;
    request.expected_revision = conflict.local.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = std::move(state);
    request.content_hash = std::move(*hash);

    repo::SqliteProjectSync sync(repository);
    auto committed = sync.commit_document_discarding_sync_intents(request, account_id, server_origin,
                                                                  RevisionNumber{remote.revision});
    if (!committed) return std::unexpected(sync_repository_error(committed.error()));
    return {};
}

Result<void> finish_recreated_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                           const ProjectId& project_id, const DocumentSnapshot& local,
                                           const types::project_model::DocumentId& new_document_id,
                                           std::uint64_t remote_revision, std::string_view content_hash) {
    const auto key = local.state.is_object() ? local.state.find("workspaceId") : local.state.end();
    if (!local.state.is_object() || key == local.state.end() || !key->is_string()) {
        return std::unexpected(sync_repository_error("AI Studio Workspace has no durable identity"));
    }
    repo::KeyedIdentityReplacement replacement;
    replacement.kind = DocumentKind::CanvasWorkspace;
    replacement.logical_key = key->get<std::string>();
    replacement.project_id = project_id;
    replacement.expected_revision = local.revision;
    replacement.document_id = new_document_id;
    replacement.remote_revision = RevisionNumber{remote_revision};
    replacement.remote_content_hash = std::string(content_hash);
    replacement.server_origin = bearer.base_url;
    replacement.account_id = bearer.user_id;
    repo::SqliteProjectSync sync(repository);
    auto replaced = sync.replace_keyed_document_identity(replacement);
    if (!replaced) return std::unexpected(sync_repository_error(replaced.error()));
    return {};
}

}  // namespace tavik::commands::project::project_sync_conflict
