#include "state/local_project_repository/personal_sync_replica.hpp"

#include "state/local_project_repository/legacy_import.hpp"
#include "state/local_project_repository/mod.hpp"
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

RepositoryResult<> adopt_personal_sync_replica(SqliteProjectRepository& repository,
                                               const WorkspaceAdoption& adoption, std::string_view account_id,
                                               std::string_view server_origin,
                                               const std::vector<PersonalSyncReplicaDocument>& documents) {
    if (auto r = check_personal_sync_replica(adoption.ownership, account_id, server_origin, documents); !r) return r;
    auto prepared = prepare_workspace_adoption(adoption);
    if (!prepared) return std::unexpected(prepared.error());
    const auto& folder = prepared->folder;
    return repository.write([&](const Connection& c) -> RepositoryResult<> {
        const auto& id = adoption.project.id;
        auto existing = c.query_int64("SELECT EXISTS(SELECT 1 FROM projects WHERE id = ?1)", id.to_string());
        if (!existing) return std::unexpected(existing.error());
        // A replica is always a new project: a row without a folder is not
        // reclaimed here, unlike a plain adoption.
        if (*existing != 0) {
            return std::unexpected(repository_error::InvalidOperation{
                "a new workspace cannot replace an existing local Project identity"});
        }
        if (auto r = legacy_import::reject_project_or_path_conflict(c, id, folder, "workspace adoption"); !r) {
            return r;
        }
        if (auto r = legacy_import::insert_project_and_location(c, adoption.project, adoption.ownership, folder);
            !r) {
            return r;
        }
        auto inserted = legacy_import::insert_documents_and_assets(c, id, adoption.documents, adoption.assets,
                                                                   adoption.path_bindings,
                                                                   workspace_adoption_request_hash(id),
                                                                   &prepared->snapshots);
        if (!inserted) return std::unexpected(inserted.error());
        if (auto r = seed_personal_sync_replica_in_transaction(c, id, account_id, server_origin, documents); !r) {
            return r;
        }
        return legacy_import::validate_imported_graph(c, id);
    });
}

}  // namespace tavik::state::local_project_repository
