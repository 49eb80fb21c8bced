#include "state/local_project_repository/document_snapshots.hpp"

#include "state/local_project_repository/catalog_helpers.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/mod.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentId;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionNumber;

namespace {
template <class T = void>
using Result = RepositoryResult<T>;
}  // namespace

Result<std::string> snapshot_request_hash(const CreateSnapshotRequest& request) {
    const nlohmann::json form = {{"created_by_user_id", request.created_by_user_id},
                                 {"document_id", request.document_id.to_string()},
                                 {"name", request.name},
                                 {"revision", request.revision.value},
                                 {"snapshot_id", request.snapshot_id.to_string()}};
    return state_content_hash(form);
}

Result<CreatedSnapshot> create_document_snapshot(SqliteProjectRepository& repository,
                                                 const CreateSnapshotRequest& request) {
    if (utils::trim_unicode_space(request.name).empty() ||
        utils::trim_unicode_space(request.created_by_user_id).empty()) {
        return std::unexpected(repository_error::InvalidOperation{"snapshot name and creator must be non-blank"});
    }
    auto hash = snapshot_request_hash(request);
    if (!hash) return std::unexpected(hash.error());
    return repository.with_connection([&](const Connection& c) -> Result<CreatedSnapshot> {
        // A replay writes nothing, so its transaction ends by a rollback and
        // its answer travels out beside the body's result.
        std::optional<CreatedSnapshot> replay;
        auto out = sqlite::in_transaction(c, "BEGIN IMMEDIATE", [&]() -> Result<CreatedSnapshot> {
            {
                auto stmt = c.prepare(
                    "SELECT document_id, revision_number, name, created_by_user_id, created_at, request_hash "
                    "FROM document_snapshots WHERE snapshot_id = ?1");
                if (!stmt) return std::unexpected(stmt.error());
                if (auto b = stmt->bind_all(request.snapshot_id.to_string()); !b) return std::unexpected(b.error());
                auto row = stmt->step();
                if (!row) return std::unexpected(row.error());
                if (*row) {
                    auto document = DocumentId::parse(stmt->text(0));
                    if (!document) return std::unexpected(sqlite::conversion_failure(0, document.error()));
                    auto at = parse_datetime(stmt->text(4), 4);
                    if (!at) return std::unexpected(at.error());
                    if (stmt->text(5) != *hash) {
                        return std::unexpected(repository_error::SnapshotConflict{request.snapshot_id});
                    }
                    const std::int64_t number = stmt->int64(1);
                    replay = CreatedSnapshot{
                        NamedDocumentSnapshot{request.snapshot_id, *document,
                                              RevisionNumber{number < 0 ? 0 : static_cast<std::uint64_t>(number)},
                                              stmt->text(2), stmt->text(3), *at},
                        false};
                    return std::unexpected(RepositoryError(repository_error::Integrity{"replayed"}));
                }
            }
            auto exists =
                c.query_int64("SELECT count(*) FROM revisions WHERE document_id = ?1 AND revision_number = ?2",
                              request.document_id.to_string(), static_cast<std::int64_t>(request.revision.value));
            if (!exists) return std::unexpected(exists.error());
            if (*exists == 0) {
                return std::unexpected(repository_error::MissingRevision{request.document_id, request.revision});
            }
            const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
            if (auto r = c.execute(
                    "INSERT INTO document_snapshots(snapshot_id, document_id, revision_number, name, "
                    "created_by_user_id, created_at, request_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    request.snapshot_id.to_string(), request.document_id.to_string(),
                    static_cast<std::int64_t>(request.revision.value), request.name, request.created_by_user_id,
                    time_text(json::UtcDateTime(now)), *hash);
                !r) {
                return std::unexpected(r.error());
            }
            return CreatedSnapshot{NamedDocumentSnapshot{request.snapshot_id, request.document_id, request.revision,
                                                         request.name, request.created_by_user_id,
                                                         json::UtcDateTime(now)},
                                   true};
        });
        if (replay) return *replay;
        return out;
    });
}

Result<std::vector<NamedDocumentSnapshot>> list_document_snapshots(SqliteProjectRepository& repository,
                                                                   const DocumentId& document) {
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<NamedDocumentSnapshot>> {
        auto stmt = c.prepare(
            "SELECT snapshot_id, revision_number, name, created_by_user_id, created_at FROM document_snapshots "
            "WHERE document_id = ?1 ORDER BY created_at DESC, snapshot_id DESC");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(document.to_string()); !b) return std::unexpected(b.error());
        std::vector<NamedDocumentSnapshot> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            const std::string id_text = stmt->text(0);
            auto id = utils::Uuid::parse(id_text);
            if (!id) return std::unexpected(sqlite::conversion_failure(0, json::detail::uuid_parse_error(id_text)));
            auto at = parse_datetime(stmt->text(4), 4);
            if (!at) return std::unexpected(at.error());
            const std::int64_t number = stmt->int64(1);
            out.push_back(NamedDocumentSnapshot{*id, document,
                                                RevisionNumber{number < 0 ? 0 : static_cast<std::uint64_t>(number)},
                                                stmt->text(2), stmt->text(3), *at});
        }
        return out;
    });
}

Result<CommitDocumentResult> restore_document_revision(SqliteProjectRepository& repository,
                                                       const RestoreRevisionRequest& request) {
    auto source = history::load_document_revision(repository, request.document_id, request.revision);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(repository_error::MissingRevision{request.document_id, request.revision});
    OperationEnvelope op;
    op.operation_id = request.operation_id;
    op.document_id = request.document_id;
    op.base_revision = request.expected_revision;
    op.actor = request.actor;
    op.payload = {{"kind", "history.restore"}, {"source_revision", request.revision.value}};
    op.client_created_at = request.client_created_at;
    CommitDocumentRequest commit;
    commit.commit_id = request.commit_id;
    commit.document_id = request.document_id;
    commit.expected_revision = request.expected_revision;
    commit.operations.push_back(std::move(op));
    commit.snapshot = std::move((*source)->state);
    commit.content_hash = std::move((*source)->content_hash);
    return commit_document(repository, commit);
}

}  // namespace tavik::state::local_project_repository
