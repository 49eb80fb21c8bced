#include "persistence/sync/project_sync_reconcile.hpp"

#include "persistence/workspace/project_workspaces_projection.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::project::project_sync_reconcile {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::RevisionNumber;

TavikError seed_failure(std::string text) { return error_kind::ProjectRepository{std::move(text)}; }
TavikError seed_failure(const repo::RepositoryError& error) { return seed_failure(error.to_string()); }

std::optional<json::UtcDateTime> instant(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string error;
    return json::detail::parse_rfc3339(*text, error);
}

}  // namespace

Result<bool> local_outlived_remote(const Repository& repository, const types::project_model::DocumentId& document_id,
                                   const std::optional<std::string>& remote_committed_at) {
    repo::SqliteProjectSync sync(repository);
    auto edited = sync.last_user_edit_at(document_id);
    if (!edited) return std::unexpected(seed_failure(edited.error()));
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
    if (!marked) return std::unexpected(seed_failure(marked.error()));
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
        seed_failure("Project Sync conflict: the server Project document changed while Project Sync was disabled"));
}

Result<void> require_canonical_server_project_id(const ProjectId& project_id, std::string_view server_project_id) {
    if (server_project_id == project_id.to_string()) return {};
    return std::unexpected(seed_failure(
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
    if (!workspaces) co_return std::unexpected(seed_failure(workspaces.error()));
    repo::SqliteProjectSync sync(repository);

    for (const repo::KeyedDocumentSnapshot& keyed : *workspaces) {
        const repo::DocumentSnapshot& local = keyed.snapshot;
        auto head = sync.project_sync_head(project_id, local.document_id);
        if (!head) co_return std::unexpected(seed_failure(head.error()));
        if (*head) continue;
        auto normalised = project_workspaces_projection::project_sync_workspace_document(local.state);
        if (!normalised) co_return std::unexpected(seed_failure(normalised.error()));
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
            if (!recorded) co_return std::unexpected(seed_failure(recorded.error()));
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
            if (!marked) co_return std::unexpected(seed_failure(marked.error()));
        }
    }
    co_return Result<void>{};
}

}  // namespace tavik::commands::project::project_sync_reconcile
