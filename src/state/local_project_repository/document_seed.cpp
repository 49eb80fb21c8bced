#include "state/local_project_repository/document_seed.hpp"

#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/document_helpers.hpp"
#include "state/local_project_repository/mod.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;
using types::project_model::ProjectId;
using types::project_model::RevisionNumber;

namespace {
template <class T = void>
using Result = RepositoryResult<T>;
}  // namespace

Result<DocumentSnapshot> create_keyed_document_in_transaction(const Connection& c,
                                                              const CreateDocumentRequest& request,
                                                              std::string_view logical_key) {
    if (auto r = validate_keyed_snapshot(request.kind, logical_key, request.initial_state); !r) {
        return std::unexpected(r.error());
    }
    return seed_document_rows_in_transaction(c, request, logical_key);
}

Result<DocumentSnapshot> seed_document_rows_in_transaction(const Connection& c, const CreateDocumentRequest& request,
                                                           std::string_view logical_key) {
    const std::string revision_id = utils::Uuid::v4().to_string();
    const std::string now = sqlite::now_text();
    auto text = compact_json(request.initial_state);
    if (!text) return std::unexpected(text.error());
    const std::string seed_hash = "initial:" + request.content_hash;
    const std::string document = request.document_id.to_string();
    if (auto r = c.execute(
            "INSERT INTO documents(id, project_id, kind, logical_key, schema_version, head_revision_number, "
            "head_revision_id) VALUES (?1, ?2, ?3, ?4, ?5, 0, NULL)",
            document, request.project_id.to_string(), types::project_model::to_text(request.kind), logical_key,
            static_cast<std::int64_t>(request.schema_version));
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = c.execute(
            "INSERT INTO revisions(id, document_id, revision_number, parent_revision_id, snapshot_json, content_hash, "
            "request_hash, committed_at) VALUES (?1, ?2, 0, NULL, ?3, ?4, ?5, ?6)",
            revision_id, document, *text, request.content_hash, seed_hash, now);
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = c.execute("UPDATE documents SET head_revision_id = ?1 WHERE id = ?2", revision_id, document); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = current_state::write_current_state_json(c, request.document_id, RevisionNumber{0}, *text,
                                                         request.content_hash, now);
        !r) {
        return std::unexpected(r.error());
    }
    return DocumentSnapshot{request.document_id, RevisionNumber{0}, request.schema_version, request.initial_state,
                            request.content_hash};
}

Result<DocumentSnapshot> create_keyed_document(SqliteProjectRepository& repository, const ProjectId& project,
                                               const DocumentId& document, DocumentKind kind,
                                               std::string_view logical_key, std::uint32_t schema_version,
                                               const nlohmann::json& initial_state, std::string_view content_hash) {
    const CreateDocumentRequest request{std::string(content_hash), initial_state, project, document, schema_version,
                                        kind};
    return repository.write(
        [&](const Connection& c) { return create_keyed_document_in_transaction(c, request, logical_key); });
}

Result<> delete_keyed_document(SqliteProjectRepository& repository, const ProjectId& project, DocumentKind kind,
                               std::string_view logical_key, RevisionNumber expected_head) {
    if (auto r = validate_logical_key(kind, logical_key); !r) return r;
    return repository.write([&](const Connection& c) -> Result<> {
        std::string id;
        RevisionNumber head;
        {
            auto stmt = c.prepare(
                "SELECT id, head_revision_number FROM documents WHERE project_id = ?1 AND kind = ?2 AND "
                "logical_key = ?3");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(project.to_string(), types::project_model::to_text(kind), logical_key); !b) {
                return std::unexpected(b.error());
            }
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) {
                return std::unexpected(repository_error::InvalidOperation{
                    std::string(types::project_model::to_text(kind)) + " document " + std::string(logical_key) +
                    " is not in this project"});
            }
            id = stmt->text(0);
            const std::int64_t stored = stmt->int64(1);
            head = RevisionNumber{stored < 0 ? 0 : static_cast<std::uint64_t>(stored)};
        }
        if (head != expected_head) return std::unexpected(repository_error::RevisionConflict{expected_head, head});
        if (auto r = c.exec("PRAGMA defer_foreign_keys = ON"); !r) return r;
        return c.execute("DELETE FROM documents WHERE id = ?1", id);
    });
}

}  // namespace tavik::state::local_project_repository
