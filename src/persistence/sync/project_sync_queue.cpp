#include "persistence/sync/project_sync_queue.hpp"

#include <chrono>
#include <limits>

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/client.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"

namespace tavik::commands::project::project_sync_queue {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::DocumentKind;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionId;

using project_sync::sync_repository_error;

// The workspace's key across devices; its document id changes when it is
// recreated.
Result<std::string> workspace_key(const DocumentSnapshot& snapshot) {
    const nlohmann::json& state = snapshot.state;
    const auto found = state.is_object() ? state.find("workspaceId") : state.end();
    if (!state.is_object() || found == state.end() || !found->is_string()) {
        return std::unexpected(sync_repository_error("AI Studio Workspace has no durable identity"));
    }
    return found->get<std::string>();
}

// Another account's or server's commit of this workspace still waits: it
// must not be replaced by one queued under this bearer.
Result<void> refuse_foreign_intents(repo::SqliteProjectSync& sync, const server::AccountBearer& bearer,
                                    const ProjectId& project_id, const DocumentSnapshot& snapshot) {
    auto waiting = sync.list_project_sync_intents(project_id, std::numeric_limits<std::uint32_t>::max());
    if (!waiting) return std::unexpected(sync_repository_error(waiting.error()));
    for (const auto& intent : *waiting) {
        if (intent.document_id != snapshot.document_id) continue;
        if (intent.account_id != bearer.user_id || intent.server_origin != bearer.base_url) {
            return std::unexpected(sync_repository_error(
                "Project Sync conflict: AI Studio Workspace was edited under another account or server during sync"));
        }
    }
    return {};
}

Result<QueuedWorkspace> queue_with_payload(const Repository& repository, const server::AccountBearer& bearer,
                                           const ProjectId& project_id, DocumentSnapshot snapshot,
                                           std::uint64_t expected_revision, nlohmann::json payload,
                                           bool explicit_resolution) {
    return queue_current_ai_workspace_attempt(repository, bearer, project_id, std::move(snapshot), expected_revision,
                                              std::move(payload), explicit_resolution, kQueueAttempts);
}

}  // namespace

Result<QueuedWorkspace> queue_current_ai_workspace_attempt(const Repository& repository,
                                                           const server::AccountBearer& bearer,
                                                           const ProjectId& project_id, DocumentSnapshot snapshot,
                                                           std::uint64_t expected_revision, nlohmann::json payload,
                                                           bool explicit_resolution, int attempts_left) {
    auto key = workspace_key(snapshot);
    if (!key) return std::unexpected(std::move(key.error()));
    repo::SqliteProjectSync sync(repository);
    if (!explicit_resolution) {
        if (auto refused = refuse_foreign_intents(sync, bearer, project_id, snapshot); !refused) {
            return std::unexpected(std::move(refused.error()));
        }
    }
    auto normalised = project_workspaces_projection::project_sync_workspace_document(snapshot.state);
    if (!normalised) return std::unexpected(sync_repository_error(normalised.error()));
    auto hash = repo::state_content_hash(*normalised);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));

    const utils::Uuid commit_id = utils::Uuid::v4();
    const utils::Uuid operation_id = utils::Uuid::v4();

    OperationEnvelope operation;
    operation.operation_id = operation_id;
    operation.document_id = snapshot.document_id;
    operation.base_revision = snapshot.revision;
    operation.actor = Actor{"project-sync", ActorKind::System, "local"};
    operation.payload = payload;
    operation.client_created_at =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());

    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = commit_id.to_string();
    body["expected_revision"] = expected_revision;
    body["snapshot"] = *normalised;
    body["content_hash"] = *hash;
    body["operations"] = nlohmann::json::array({nlohmann::json{{"operation_id", operation_id.to_string()},
                                                               {"base_revision", expected_revision},
                                                               {"payload", payload}}});
    body["seed"] = nlohmann::json{{"document_id", snapshot.document_id.to_string()},
                                  {"schema_version", snapshot.schema_version},
                                  {"initial_state", *normalised},
                                  {"content_hash", *hash}};

    // The local revision keeps the snapshot's own content: only the server
    // copy is normalised.
    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId(commit_id);
    request.document_id = snapshot.document_id;
    request.expected_revision = snapshot.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = snapshot.state;
    request.content_hash = snapshot.content_hash;

    repo::SyncIntentRequest intent{commit_id, bearer.user_id, std::move(body)};
    auto committed = sync.commit_document_with_sync_intent(
        request, std::move(intent), types::project_model::RevisionNumber{expected_revision});
    if (committed) {
        auto reloaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace, *key);
        if (!reloaded) return std::unexpected(sync_repository_error(reloaded.error()));
        if (!*reloaded) return std::unexpected(sync_repository_error("AI Studio Workspace disappeared while queuing sync"));
        return QueuedWorkspace{std::move(**reloaded), commit_id};
    }
    if (!committed.error().as<repo::repository_error::RevisionConflict>() || attempts_left <= 1) {
        return std::unexpected(sync_repository_error(committed.error()));
    }

    // A local edit landed after the caller read the snapshot: queue the
    // workspace as it now stands, unless it is another document by now.
    auto reloaded = repo::load_project_document_by_key(*repository, project_id, DocumentKind::CanvasWorkspace, *key);
    if (!reloaded) return std::unexpected(sync_repository_error(reloaded.error()));
    if (!*reloaded) {
        return std::unexpected(sync_repository_error("Project Sync conflict: AI Studio Workspace disappeared during sync"));
    }
    if ((*reloaded)->document_id != snapshot.document_id) {
        return std::unexpected(sync_repository_error("Project Sync conflict: AI Studio Workspace identity changed during sync"));
    }
    return queue_current_ai_workspace_attempt(repository, bearer, project_id, std::move(**reloaded),
                                              expected_revision, std::move(payload), explicit_resolution,
                                              attempts_left - 1);
}

Result<QueuedWorkspace> queue_current_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                                   const ProjectId& project_id, DocumentSnapshot snapshot,
                                                   std::uint64_t expected_revision, std::string_view kind) {
    return queue_with_payload(repository, bearer, project_id, std::move(snapshot), expected_revision,
                              nlohmann::json{{"kind", kind}}, false);
}

Result<QueuedWorkspace> queue_current_ai_workspace_after_explicit_resolution(
    const Repository& repository, const server::AccountBearer& bearer, const ProjectId& project_id,
    DocumentSnapshot snapshot, std::uint64_t expected_revision, std::string_view kind) {
    return queue_with_payload(repository, bearer, project_id, std::move(snapshot), expected_revision,
                              nlohmann::json{{"kind", kind}}, true);
}

Result<QueuedWorkspace> queue_merged_ai_workspace(const Repository& repository, const server::AccountBearer& bearer,
                                                  const ProjectId& project_id, DocumentSnapshot snapshot,
                                                  std::uint64_t expected_revision,
                                                  std::chrono::sys_time<std::chrono::nanoseconds> saved_at) {
    nlohmann::json payload{{"kind", "canvas-workspace.merged"},
                           {"saved_at", project_sync_catalog::saved_at_text(saved_at)}};
    return queue_with_payload(repository, bearer, project_id, std::move(snapshot), expected_revision,
                              std::move(payload), false);
}

}  // namespace tavik::commands::project::project_sync_queue
