#include "state/local_project_repository/history.hpp"

#include "state/local_project_repository/catalog_helpers.hpp"
#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document_helpers.hpp"
#include "state/local_project_repository/mod.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::OperationEnvelope;
using types::project_model::ProjectId;
using types::project_model::RevisionId;

namespace {

template <class T = void>
using Result = RepositoryResult<T>;

template <class Id>
sqlite::Result<Id> id_column(const sqlite::Statement& row, int column) {
    const std::string text = row.text(column);
    if constexpr (std::is_same_v<Id, utils::Uuid>) {
        auto id = utils::Uuid::parse(text);
        if (!id) return std::unexpected(sqlite::conversion_failure(column, json::detail::uuid_parse_error(text)));
        return *id;
    } else {
        auto id = Id::parse(text);
        if (!id) return std::unexpected(sqlite::conversion_failure(column, id.error()));
        return *id;
    }
}

template <class Id>
sqlite::Result<std::optional<Id>> optional_id_column(const sqlite::Statement& row, int column) {
    if (row.is_null(column)) return std::optional<Id>();
    auto id = id_column<Id>(row, column);
    if (!id) return std::unexpected(id.error());
    return std::optional<Id>(*id);
}

sqlite::Result<nlohmann::json> json_column(const sqlite::Statement& row, int column) {
    try {
        return nlohmann::json::parse(row.text(column));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(sqlite::conversion_failure(column, e.what()));
    }
}

Result<std::optional<DocumentSnapshot>> by_key(const Connection& c, const ProjectId& project, DocumentKind kind,
                                               std::string_view key) {
    DocumentId id;
    RevisionNumber head;
    std::uint32_t schema = 0;
    {
        auto stmt = c.prepare(
            "SELECT id, head_revision_number, schema_version FROM documents "
            "WHERE project_id = ?1 AND kind = ?2 AND logical_key = ?3");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project.to_string(), types::project_model::to_text(kind), key); !b) {
            return std::unexpected(b.error());
        }
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<DocumentSnapshot>();
        auto parsed = id_column<DocumentId>(*stmt, 0);
        if (!parsed) return std::unexpected(parsed.error());
        id = *parsed;
        head = read_number(stmt->int64(1));
        schema = static_cast<std::uint32_t>(stmt->int64(2));
    }
    auto snapshot = current_state::load_current_snapshot(c, id, schema, head);
    if (!snapshot) return std::unexpected(snapshot.error());
    return std::optional<DocumentSnapshot>(std::move(*snapshot));
}

// The head of the kind's one document while its current-state row is at
// that head, with the row's text when `with_text`; none when the document or
// an up-to-date row is missing. Only the columns asked for are read: the
// text of a large timeline is megabytes.
Result<std::optional<LocalDocumentHeadText>> current_head_row(const Connection& c, const ProjectId& project,
                                                              DocumentKind kind, bool with_text) {
    const std::string columns = with_text ? "s.content_hash, s.state_json" : "s.content_hash";
    auto stmt = c.prepare("SELECT d.id, d.head_revision_number, s.revision_number, " + columns +
                          " FROM documents d LEFT JOIN document_current_states s ON s.document_id = d.id "
                          "WHERE d.project_id = ?1 AND d.kind = ?2 AND d.logical_key = ''");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project.to_string(), types::project_model::to_text(kind)); !b) {
        return std::unexpected(b.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row || stmt->is_null(2) || stmt->is_null(3) || (with_text && stmt->is_null(4)) ||
        stmt->int64(2) != stmt->int64(1)) {
        return std::optional<LocalDocumentHeadText>();
    }
    auto id = DocumentId::parse(stmt->text(0));
    if (!id) return std::unexpected(repository_error::InvalidId{id.error()});
    return std::optional<LocalDocumentHeadText>(LocalDocumentHeadText{
        LocalDocumentHead{*id, read_number(stmt->int64(1)), stmt->text(3)}, with_text ? stmt->text(4) : ""});
}

}  // namespace

sqlite::Result<json::UtcDateTime> parse_datetime(std::string_view text, int column) {
    return time_from_text(text, column);
}

sqlite::Result<ActorKind> parse_actor_kind(std::string_view text, int column) {
    auto kind = types::project_model::actor_kind_from_text(text);
    if (!kind) return std::unexpected(sqlite::conversion_failure(column, kind.error()));
    return *kind;
}

Result<std::optional<DocumentSnapshot>> load_document(SqliteProjectRepository& repository,
                                                      const DocumentId& document) {
    return repository.with_connection([&](const Connection& c) -> Result<std::optional<DocumentSnapshot>> {
        auto meta = current_state::document_metadata(c, document);
        if (!meta) {
            if (const auto* e = meta.error().as<repository_error::Sqlite>();
                e != nullptr && e->message == sqlite::no_rows_message) {
                return std::optional<DocumentSnapshot>();
            }
            return std::unexpected(meta.error());
        }
        auto snapshot = current_state::load_current_snapshot(c, document, meta->schema_version, meta->head);
        if (!snapshot) return std::unexpected(snapshot.error());
        return std::optional<DocumentSnapshot>(std::move(*snapshot));
    });
}

Result<std::optional<DocumentSnapshot>> load_project_document_by_key(SqliteProjectRepository& repository,
                                                                     const ProjectId& project, DocumentKind kind,
                                                                     std::string_view logical_key) {
    if (auto r = validate_logical_key(kind, logical_key); !r) return std::unexpected(r.error());
    return repository.with_connection([&](const Connection& c) { return by_key(c, project, kind, logical_key); });
}

Result<std::optional<LocalDocumentHead>> load_project_document_head(SqliteProjectRepository& repository,
                                                                    const ProjectId& project, DocumentKind kind) {
    auto quick = repository.with_connection([&](const Connection& c) -> Result<std::optional<LocalDocumentHead>> {
        auto row = current_head_row(c, project, kind, false);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<LocalDocumentHead>();
        return std::optional<LocalDocumentHead>(std::move((*row)->head));
    });
    if (!quick || *quick) return quick;
    // The row is missing or behind: a full load repairs it. A commit may
    // land between the two holds; the full load then reports the newer head.
    auto full = load_project_document_by_key(repository, project, kind, "");
    if (!full) return std::unexpected(full.error());
    if (!*full) return std::optional<LocalDocumentHead>();
    return std::optional<LocalDocumentHead>(
        LocalDocumentHead{(*full)->document_id, (*full)->revision, std::move((*full)->content_hash)});
}

Result<std::optional<LocalDocumentHeadText>> load_project_document_head_text(SqliteProjectRepository& repository,
                                                                            const ProjectId& project,
                                                                            DocumentKind kind) {
    return repository.with_connection(
        [&](const Connection& c) { return current_head_row(c, project, kind, true); });
}

Result<std::vector<KeyedDocumentSnapshot>> list_project_documents(SqliteProjectRepository& repository,
                                                                  const ProjectId& project, DocumentKind kind) {
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<KeyedDocumentSnapshot>> {
        struct Row {
            std::string key;
            DocumentId id;
            RevisionNumber head;
            std::uint32_t schema;
        };
        std::vector<Row> rows;
        {
            auto stmt = c.prepare(
                "SELECT d.logical_key, d.id, d.head_revision_number, d.schema_version FROM documents AS d "
                "LEFT JOIN revisions AS r0 ON r0.document_id = d.id AND r0.revision_number = 0 "
                "WHERE d.project_id = ?1 AND d.kind = ?2 ORDER BY r0.committed_at, d.id");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(project.to_string(), types::project_model::to_text(kind)); !b) {
                return std::unexpected(b.error());
            }
            for (;;) {
                auto row = stmt->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                auto id = id_column<DocumentId>(*stmt, 1);
                if (!id) return std::unexpected(id.error());
                rows.push_back(
                    {stmt->text(0), *id, read_number(stmt->int64(2)), static_cast<std::uint32_t>(stmt->int64(3))});
            }
        }
        std::vector<KeyedDocumentSnapshot> out;
        for (auto& r : rows) {
            auto snapshot = current_state::load_current_snapshot(c, r.id, r.schema, r.head);
            if (!snapshot) return std::unexpected(snapshot.error());
            out.push_back({std::move(r.key), std::move(*snapshot)});
        }
        return out;
    });
}

Result<std::vector<DocumentRevisionSummary>> list_document_revisions(SqliteProjectRepository& repository,
                                                                     const DocumentId& document,
                                                                     std::optional<RevisionNumber> before,
                                                                     std::uint32_t limit) {
    if (limit == 0) return std::vector<DocumentRevisionSummary>();
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<DocumentRevisionSummary>> {
        auto stmt = c.prepare(
            "SELECT r.id, r.revision_number, r.parent_revision_id, r.content_hash, r.committed_at, "
            "o.actor_id, o.actor_kind, o.device_id, o.payload_json FROM revisions AS r "
            "LEFT JOIN operations AS o ON o.revision_id = r.id AND o.operation_index = 0 "
            "WHERE r.document_id = ?1 AND (?2 IS NULL OR r.revision_number < ?2) "
            "ORDER BY r.revision_number DESC LIMIT ?3");
        if (!stmt) return std::unexpected(stmt.error());
        std::optional<std::int64_t> bound;
        if (before) bound = static_cast<std::int64_t>(before->value);
        if (auto b = stmt->bind_all(document.to_string(), bound, static_cast<std::int64_t>(limit)); !b) {
            return std::unexpected(b.error());
        }
        std::vector<DocumentRevisionSummary> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            DocumentRevisionSummary s;
            s.document_id = document;
            auto id = id_column<RevisionId>(*stmt, 0);
            if (!id) return std::unexpected(id.error());
            s.revision_id = *id;
            s.revision_number = read_number(stmt->int64(1));
            auto parent = optional_id_column<RevisionId>(*stmt, 2);
            if (!parent) return std::unexpected(parent.error());
            s.parent_revision_id = *parent;
            s.content_hash = stmt->text(3);
            auto at = parse_datetime(stmt->text(4), 4);
            if (!at) return std::unexpected(at.error());
            s.committed_at = *at;
            const int present = int(!stmt->is_null(5)) + int(!stmt->is_null(6)) + int(!stmt->is_null(7));
            if (present == 3) {
                auto kind = parse_actor_kind(stmt->text(6), 6);
                if (!kind) return std::unexpected(kind.error());
                s.actor = Actor{stmt->text(5), *kind, stmt->text(7)};
            } else if (present != 0) {
                return std::unexpected(sqlite::conversion_failure(5, "revision operation actor is incomplete"));
            }
            if (!stmt->is_null(8)) {
                auto payload = json_column(*stmt, 8);
                if (!payload) return std::unexpected(payload.error());
                s.payload = std::move(*payload);
            }
            out.push_back(std::move(s));
        }
        return out;
    });
}

Result<std::vector<OperationEnvelope>> load_operations(SqliteProjectRepository& repository,
                                                       const DocumentId& document, RevisionNumber after) {
    return repository.with_connection([&](const Connection& c) -> Result<std::vector<OperationEnvelope>> {
        auto stmt = c.prepare(
            "SELECT o.id, o.base_revision_number, o.group_id, o.actor_id, o.actor_kind, o.device_id, o.undo_of, "
            "o.payload_json, o.client_created_at FROM operations AS o JOIN revisions AS r ON r.id = o.revision_id "
            "WHERE o.document_id = ?1 AND r.revision_number > ?2 ORDER BY r.revision_number, o.operation_index");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(document.to_string(), static_cast<std::int64_t>(after.value)); !b) {
            return std::unexpected(b.error());
        }
        std::vector<OperationEnvelope> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            OperationEnvelope op;
            auto id = id_column<utils::Uuid>(*stmt, 0);
            if (!id) return std::unexpected(id.error());
            op.operation_id = *id;
            op.document_id = document;
            op.base_revision = read_number(stmt->int64(1));
            auto group = optional_id_column<utils::Uuid>(*stmt, 2);
            if (!group) return std::unexpected(group.error());
            op.group_id = *group;
            auto kind = parse_actor_kind(stmt->text(4), 4);
            if (!kind) return std::unexpected(kind.error());
            op.actor = Actor{stmt->text(3), *kind, stmt->text(5)};
            auto undo = optional_id_column<utils::Uuid>(*stmt, 6);
            if (!undo) return std::unexpected(undo.error());
            op.undo_of = *undo;
            auto payload = json_column(*stmt, 7);
            if (!payload) return std::unexpected(payload.error());
            op.payload = std::move(*payload);
            auto at = parse_datetime(stmt->text(8), 8);
            if (!at) return std::unexpected(at.error());
            op.client_created_at = *at;
            out.push_back(std::move(op));
        }
        return out;
    });
}

namespace history {

Result<std::optional<DocumentSnapshot>> load_document_revision(SqliteProjectRepository& repository,
                                                               const DocumentId& document, RevisionNumber revision) {
    return repository.with_connection([&](const Connection& c) -> Result<std::optional<DocumentSnapshot>> {
        std::uint32_t schema = 0;
        std::string hash;
        {
            auto stmt = c.prepare(
                "SELECT d.schema_version, r.content_hash FROM revisions AS r JOIN documents AS d "
                "ON d.id = r.document_id WHERE r.document_id = ?1 AND r.revision_number = ?2");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(document.to_string(), static_cast<std::int64_t>(revision.value)); !b) {
                return std::unexpected(b.error());
            }
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::optional<DocumentSnapshot>();
            schema = static_cast<std::uint32_t>(stmt->int64(0));
            hash = stmt->text(1);
        }
        auto state = current_state::materialize_revision_state(c, document, revision);
        if (!state) return std::unexpected(state.error());
        if (!*state) return std::unexpected(repository_error::MissingRevision{document, revision});
        return std::optional<DocumentSnapshot>(
            DocumentSnapshot{document, revision, schema, std::move(**state), std::move(hash)});
    });
}

}  // namespace history

}  // namespace tavik::state::local_project_repository
