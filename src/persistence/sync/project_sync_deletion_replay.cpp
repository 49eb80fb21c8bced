#include "persistence/sync/project_sync_deletion_replay.hpp"

#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"

namespace tavik::commands::project::project_sync_deletion_replay {

namespace repo = state::local_project_repository;

runtime::Task<Result<std::optional<std::string>>> replay_project_sync_deletions(
    const project_sync_queue::Repository& repository, const server::TavikServerClient& client,
    const server::AccountBearer& bearer, const types::project_model::ProjectId& project_id) {
    using Code = std::optional<std::string>;
    auto ownership = project_sync::project_ownership(*repository, project_id);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    const bool team = ownership->team() != nullptr;
    repo::SqliteProjectSync sync(repository);
    auto listed = sync.list_project_sync_deletions(project_id, kDeletionsPerRun);
    if (!listed) co_return std::unexpected(project_sync::sync_repository_error(listed.error()));

    for (const repo::PendingSyncDeletion& deletion : *listed) {
        if (team) {
            if (auto dropped = sync.acknowledge_sync_deletion(deletion.deletion_id, deletion.account_id); !dropped) {
                co_return std::unexpected(project_sync::sync_repository_error(dropped.error()));
            }
            continue;
        }
        if (deletion.server_origin != bearer.base_url) co_return Code("server-mismatch");
        if (deletion.account_id != bearer.user_id) co_return Code("account-mismatch");
        if (!co_await project_sync::require_current_account_bearer(client, bearer)) co_return Code("account-mismatch");

        // Named locals across the co_await (GCC 12 and awaited temporaries).
        std::string project_text = project_id.to_string();
        std::string key = deletion.logical_key;
        std::string deletion_id = deletion.deletion_id.to_string();
        std::string document_id = deletion.document_id.to_string();
        auto sent = co_await server::project_documents::delete_canvas_workspace_sync_document_with_account(
            client, bearer, std::move(project_text), std::move(key), std::move(deletion_id), std::move(document_id),
            deletion.expected_remote_revision.value);
        if (!sent) {
            std::string code = project_sync::sync_error_message(sent.error());
            auto marked = repo::update_deletion(*repository, deletion.deletion_id, deletion.account_id, "failed", code,
                                                true);
            if (!marked) co_return std::unexpected(project_sync::sync_repository_error(marked.error()));
            co_return Code(std::move(code));
        }
        // Sent, but settled only under the sign-in that sent it.
        if (!co_await project_sync::require_current_account_bearer(client, bearer)) co_return Code("account-mismatch");
        if (auto done = sync.acknowledge_sync_deletion(deletion.deletion_id, deletion.account_id); !done) {
            co_return std::unexpected(project_sync::sync_repository_error(done.error()));
        }
    }
    co_return Code();
}

}  // namespace tavik::commands::project::project_sync_deletion_replay
