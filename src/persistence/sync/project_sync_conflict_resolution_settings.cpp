#include "persistence/sync/project_sync_conflict_resolution_settings.hpp"

#include <chrono>

#include "persistence/sync/project_sync_catalog.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_conflict {

namespace {

namespace repo = state::local_project_repository;
using project_sync::sync_repository_error;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;

json::UtcDateTime conflict_decided_at() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

OperationEnvelope decision_operation(const DocumentSnapshot& local, Actor actor, nlohmann::json payload) {
    OperationEnvelope operation;
    operation.operation_id = utils::Uuid::v4();
    operation.document_id = local.document_id;
    operation.base_revision = local.revision;
    operation.actor = std::move(actor);
    operation.payload = std::move(payload);
    operation.client_created_at = conflict_decided_at();
    return operation;
}

}  // namespace

Result<void> keep_local_project_settings(const Repository& repository, const server::AccountBearer& bearer,
                                         const DocumentSnapshot& local,
                                         const server::project_documents::ProjectDocumentSnapshot& server_copy,
                                         bool team) {
    const utils::Uuid commit_id = utils::Uuid::v4();
    // The catalogue takes a team project's settings commit only as a queued
    // team settings edit.
    const nlohmann::json kind = {
        {"kind", team ? "team-project-settings.conflict.keep-local" : "project-sync.conflict.keep-local"}};
    OperationEnvelope operation =
        decision_operation(local, Actor{"local-user", ActorKind::User, "local-device"}, kind);

    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = commit_id.to_string();
    body["expected_revision"] = server_copy.revision;
    body["snapshot"] = local.state;
    body["content_hash"] = local.content_hash;
    body["operations"] = nlohmann::json::array({nlohmann::json{{"operation_id", operation.operation_id.to_string()},
                                                               {"base_revision", server_copy.revision},
                                                               {"payload", kind}}});

    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId(commit_id);
    request.document_id = local.document_id;
    request.expected_revision = local.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = local.state;
    request.content_hash = local.content_hash;

    repo::SyncIntentRequest intent;
    intent.intent_id = commit_id;
    intent.account_id = bearer.user_id;
    intent.payload = std::move(body);
    auto committed = repo::SqliteProjectSync(repository).commit_document_with_sync_intent(
        request, std::move(intent), RevisionNumber{server_copy.revision});
    if (!committed) return std::unexpected(sync_repository_error(committed.error()));
    return {};
}

Result<types::ProjectState> prepare_remote_project_settings(
    const ProjectId& project_id, const server::project_documents::ProjectDocumentSnapshot& server_copy,
    const types::ProjectState& project) {
    // A stored hash that is not the content's would make every later
    // comparison with the server wrong.
    auto hash = project_sync_catalog::settings_content_hash(server_copy.state);
    if (!hash) return std::unexpected(std::move(hash.error()));
    if (*hash != server_copy.content_hash) {
        return std::unexpected(sync_repository_error("Server returned an invalid Project settings document"));
    }
    if (!project.project_info.file_path) {
        return std::unexpected(sync_repository_error("Project Sync accepted settings without a workspace path"));
    }
    types::ProjectState adopted = project;
    auto applied = project_sync_catalog::apply_portable_project_settings_state(adopted, project_id, server_copy.state);
    if (!applied) return std::unexpected(std::move(applied.error()));
    adopted.project_info.modified_at = conflict_decided_at();
    adopted.is_dirty = true;
    return adopted;
}

Result<std::filesystem::path> commit_remote_project_settings(
    const Repository& repository, const server::AccountBearer& bearer, const DocumentSnapshot& local,
    const server::project_documents::ProjectDocumentSnapshot& server_copy, const types::ProjectState& prepared) {
    if (!prepared.project_info.file_path) {
        return std::unexpected(sync_repository_error("Project Sync accepted settings without a workspace path"));
    }
    OperationEnvelope operation = decision_operation(
        local, Actor{"project-sync", ActorKind::System, "remote"},
        nlohmann::json{{"kind", "project-sync.conflict.use-remote"},
                       {"remote_revision", server_copy.revision},
                       // The save time the adopted settings carry: a file
                       // saved before it predates the decision.
                       {"adopted_modified_at", project_sync_catalog::saved_at_text(prepared.project_info.modified_at)}});
    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = local.document_id;
    request.expected_revision = local.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = server_copy.state;
    request.content_hash = server_copy.content_hash;
    request.project_metadata =
        repo::CommitProjectMetadata{prepared.project_info.name, prepared.project_info.modified_at};
    auto committed = repo::SqliteProjectSync(repository).commit_document_discarding_sync_intents(
        request, bearer.user_id, bearer.base_url, RevisionNumber{server_copy.revision});
    if (!committed) return std::unexpected(sync_repository_error(committed.error()));
    return std::filesystem::path(*prepared.project_info.file_path);
}

}  // namespace tavik::commands::project::project_sync_conflict
