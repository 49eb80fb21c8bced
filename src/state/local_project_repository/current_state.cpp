#include "state/local_project_repository/current_state.hpp"

#include <string>
#include <vector>

namespace tavik::state::local_project_repository::current_state {

namespace {

std::uint64_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

std::optional<nlohmann::json> parse(std::string_view text, std::string& why) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        why = e.what();
        return std::nullopt;
    }
}

}  // namespace

sqlite::Result<> write_current_state_json(const sqlite::Connection& c, const DocumentId& document,
                                          RevisionNumber revision, std::string_view state_json,
                                          std::string_view content_hash, std::string_view updated_at) {
    return c.execute(
        "INSERT INTO document_current_states (document_id, revision_number, state_json, content_hash, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(document_id) DO UPDATE SET "
        "revision_number = excluded.revision_number, state_json = excluded.state_json, "
        "content_hash = excluded.content_hash, updated_at = excluded.updated_at",
        document.to_string(), static_cast<std::int64_t>(revision.value), state_json, content_hash, updated_at);
}

sqlite::Result<> write_current_state(const sqlite::Connection& c, const DocumentId& document, RevisionNumber revision,
                                     const nlohmann::json& state, std::string_view content_hash,
                                     std::string_view updated_at) {
    std::string text;
    try {
        text = state.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(repository_error::InvalidOperation{e.what()});
    }
    return write_current_state_json(c, document, revision, text, content_hash, updated_at);
}

sqlite::Result<DocumentMetadata> document_metadata(const sqlite::Connection& c, const DocumentId& document) {
    auto stmt = c.prepare("SELECT head_revision_number, schema_version FROM documents WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(document.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(sqlite::no_rows());
    return DocumentMetadata{RevisionNumber{non_negative(stmt->int64(0))},
                            static_cast<std::uint32_t>(stmt->int64(1))};
}

sqlite::Result<std::optional<nlohmann::json>> materialize_revision_state(const sqlite::Connection& c,
                                                                         const DocumentId& document,
                                                                         RevisionNumber revision) {
    const std::string id = document.to_string();
    const auto target = static_cast<std::int64_t>(revision.value);
    std::int64_t checkpoint = 0;
    nlohmann::json state;
    {
        auto stmt = c.prepare(
            "SELECT revision_number, snapshot_json FROM revisions WHERE document_id = ?1 AND snapshot_kind = 'full' "
            "AND revision_number <= ?2 ORDER BY revision_number DESC LIMIT 1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(id, target); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<nlohmann::json>();
        checkpoint = stmt->int64(0);
        std::string why;
        auto parsed = parse(stmt->text(1), why);
        if (!parsed) return std::unexpected(sqlite::conversion_failure(0, why));
        state = std::move(*parsed);
    }
    std::vector<std::pair<std::int64_t, std::string>> patches;
    {
        auto stmt = c.prepare(
            "SELECT revision_number, state_patch_json FROM revisions WHERE document_id = ?1 AND revision_number > ?2 "
            "AND revision_number <= ?3 ORDER BY revision_number ASC");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(id, checkpoint, target); !b) return std::unexpected(b.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            patches.emplace_back(stmt->int64(0), stmt->text(1));
        }
    }
    // Applying the patches that exist across a missing revision would build
    // a state that never was.
    std::int64_t expected = checkpoint + 1;
    for (const auto& [number, _] : patches) {
        if (number != expected) break;
        ++expected;
    }
    if (expected != target + 1) {
        return std::unexpected(repository_error::Integrity{
            "document " + id + " has no revision " + std::to_string(expected) + " between its checkpoint " +
            std::to_string(checkpoint) + " and revision " + std::to_string(target)});
    }
    for (const auto& [number, text] : patches) {
        std::string why;
        auto patch = parse(text, why);
        if (!patch) return std::unexpected(sqlite::conversion_failure(0, why));
        if (!patch->is_array()) return std::unexpected(sqlite::conversion_failure(0, "a JSON patch must be an array"));
        try {
            state = state.patch(*patch);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(
                repository_error::Integrity{std::string("document operation patch cannot replay: ") + e.what()});
        }
    }
    return std::optional<nlohmann::json>(std::move(state));
}

sqlite::Result<DocumentSnapshot> recover_current_snapshot(const sqlite::Connection& c, const DocumentId& document,
                                                          std::uint32_t schema_version, RevisionNumber revision) {
    auto state = materialize_revision_state(c, document, revision);
    if (!state) return std::unexpected(state.error());
    if (!*state) {
        return std::unexpected(repository_error::Integrity{
            "document " + document.to_string() + " has neither current state nor recoverable revision history"});
    }
    auto stmt = c.prepare("SELECT content_hash FROM revisions WHERE document_id = ?1 AND revision_number = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(document.to_string(), static_cast<std::int64_t>(revision.value)); !b) {
        return std::unexpected(b.error());
    }
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(sqlite::no_rows());
    return DocumentSnapshot{document, revision, schema_version, std::move(**state), stmt->text(0)};
}

sqlite::Result<DocumentSnapshot> load_current_snapshot(const sqlite::Connection& c, const DocumentId& document,
                                                       std::uint32_t schema_version, RevisionNumber head) {
    for (;;) {
        {
            auto stmt = c.prepare(
                "SELECT revision_number, state_json, content_hash FROM document_current_states WHERE document_id = ?1");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(document.to_string()); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (*row && non_negative(stmt->int64(0)) == head.value) {
                std::string why;
                if (auto state = parse(stmt->text(1), why)) {
                    return DocumentSnapshot{document, head, schema_version, std::move(*state), stmt->text(2)};
                }
            }
        }
        auto meta = document_metadata(c, document);
        if (!meta) return std::unexpected(meta.error());
        if (meta->head != head) {
            head = meta->head;
            schema_version = meta->schema_version;
            continue;
        }
        auto recovered = recover_current_snapshot(c, document, schema_version, head);
        if (!recovered) {
            auto again = document_metadata(c, document);
            if (!again) return std::unexpected(again.error());
            if (again->head != head) {
                head = again->head;
                schema_version = again->schema_version;
                continue;
            }
            return std::unexpected(recovered.error());
        }
        std::string text;
        try {
            text = recovered->state.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(repository_error::InvalidOperation{e.what()});
        }
        // The head test sits in the statement itself, so a state rebuilt for
        // a head that another connection has since moved is not written.
        auto written = c.execute(
            "INSERT INTO document_current_states (document_id, revision_number, state_json, content_hash, updated_at) "
            "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS (SELECT 1 FROM documents WHERE id = ?1 AND "
            "head_revision_number = ?2) ON CONFLICT(document_id) DO UPDATE SET "
            "revision_number = excluded.revision_number, state_json = excluded.state_json, "
            "content_hash = excluded.content_hash, updated_at = excluded.updated_at",
            document.to_string(), static_cast<std::int64_t>(head.value), text, recovered->content_hash,
            sqlite::now_text());
        if (!written) return std::unexpected(written.error());
        if (c.changes() == 1) return std::move(*recovered);
        auto again = document_metadata(c, document);
        if (!again) return std::unexpected(again.error());
        if (again->head != head) {
            head = again->head;
            schema_version = again->schema_version;
            continue;
        }
        return std::unexpected(repository_error::Integrity{"document " + document.to_string() +
                                                           " current state changed during recovery"});
    }
}

sqlite::Result<> backfill_missing_current_states(const sqlite::Connection& c) {
    struct Missing {
        std::string id;
        std::int64_t head;
        std::int64_t schema_version;
    };
    std::vector<Missing> missing;
    {
        auto stmt = c.prepare(
            "SELECT d.id, d.head_revision_number, d.schema_version FROM documents AS d "
            "WHERE NOT EXISTS (SELECT 1 FROM document_current_states AS s WHERE s.document_id = d.id)");
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            missing.push_back({stmt->text(0), stmt->int64(1), stmt->int64(2)});
        }
    }
    for (const auto& m : missing) {
        auto id = DocumentId::parse(m.id);
        if (!id) return std::unexpected(repository_error::InvalidId{id.error()});
        auto snapshot = recover_current_snapshot(c, *id, static_cast<std::uint32_t>(m.schema_version),
                                                 RevisionNumber{non_negative(m.head)});
        if (!snapshot) return std::unexpected(snapshot.error());
        if (auto w = write_current_state(c, *id, snapshot->revision, snapshot->state, snapshot->content_hash,
                                         sqlite::now_text());
            !w) {
            return w;
        }
    }
    return {};
}

}  // namespace tavik::state::local_project_repository::current_state
