#include "state/local_project_repository/personal_sync_replica.hpp"

#include "state/local_project_repository/project_sync.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using utils::trim_unicode_space;
using namespace project_sync_detail;

RepositoryResult<> check_personal_sync_replica(const CatalogProjectOwnership& requested, std::string_view account_id,
                                               std::string_view server_origin,
                                               const std::vector<PersonalSyncReplicaDocument>& documents) {
    if (requested != CatalogProjectOwnership::personal() || trim_unicode_space(account_id).empty() ||
        trim_unicode_space(server_origin).empty() || documents.empty()) {
        return std::unexpected(repository_error::InvalidOperation{"a Personal replica needs account-bound documents"});
    }
    return {};
}

RepositoryResult<> seed_personal_sync_replica_in_transaction(const Connection& c, const ProjectId& project_id,
                                                             std::string_view account_id,
                                                             std::string_view server_origin,
                                                             const std::vector<PersonalSyncReplicaDocument>& documents) {
    const auto now = sqlite::now_text();
    const auto project = project_id.to_string();
    if (auto r = c.execute(
            "INSERT INTO project_sync_state(project_id, mode, account_id, server_origin, updated_at) "
            "VALUES (?1, 'synced', ?2, ?3, ?4)",
            project, account_id, server_origin, now);
        !r) {
        return r;
    }
    for (const auto& d : documents) {
        const auto kind = d.document.kind;
        if (d.document.project_id != project_id ||
            (kind != DocumentKind::CanvasWorkspace && kind != DocumentKind::ProjectSettings)) {
            return std::unexpected(
                repository_error::InvalidOperation{"replica document belongs to another Project or authority"});
        }
        auto created = create_keyed_document_in_transaction(c, d.document, d.logical_key);
        if (!created) return std::unexpected(created.error());
        auto remote = stored_revision(d.remote_revision);
        if (!remote) return std::unexpected(remote.error());
        if (auto r = c.execute(
                "INSERT INTO project_sync_heads(project_id, document_id, remote_revision_number, "
                "local_revision_number, content_hash, server_origin, acknowledged_at) "
                "VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6)",
                project, created->document_id.to_string(), *remote, d.remote_content_hash, server_origin, now);
            !r) {
            return r;
        }
    }
    return {};
}

}  // namespace tavik::state::local_project_repository
