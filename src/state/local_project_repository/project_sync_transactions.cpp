// The two queues Project Sync owes the server: the outbox of sync intents
// and the tombstones of deleted workspaces, with the engine's reports on
// each attempt.

#include <limits>

#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/project_sync_transactions.hpp"
#include "state/local_project_repository/repository_support.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using types::project_model::RevisionId;
using types::project_model::RevisionNumber;
using utils::trim_unicode_space;
using namespace project_sync_detail;

namespace {

template <class T = void>
using Result = sqlite::Result<T>;

template <class Id>
Result<Id> typed_id_column(const sqlite::Statement& row, int column) {
    auto parsed = Id::parse(row.text(column));
    if (!parsed) return std::unexpected(sqlite::conversion_failure(column, parsed.error()));
    return *parsed;
}

Result<std::uint32_t> count_column(const sqlite::Statement& row, int column) {
    const auto value = row.int64(column);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(sqlite::conversion_failure(column, "out of range integral type conversion attempted"));
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<nlohmann::json> parse_json(std::string_view text, std::string& why) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        why = e.what();
        return std::nullopt;
    }
}

RepositoryError deletion_not_held(const utils::Uuid& deletion_id, std::string_view account_id) {
    return repository_error::InvalidOperation{"Project Sync deletion " + deletion_id.to_string() +
                                              " does not belong to account " + std::string(account_id)};
}

}  // namespace

bool is_team_settings_intent(const nlohmann::json& payload) {
    constexpr std::string_view prefix = "team-project-settings.";
    if (!payload.is_object()) return false;
    const auto operations = payload.find("operations");
    if (operations == payload.end() || !operations->is_array() || operations->empty()) return false;
    const auto& first = operations->front();
    if (!first.is_object()) return false;
    const auto inner = first.find("payload");
    if (inner == first.end() || !inner->is_object()) return false;
    const auto kind = inner->find("kind");
    if (kind == inner->end() || !kind->is_string()) return false;
    return kind->get_ref<const std::string&>().starts_with(prefix);
}

sqlite::Result<PendingSyncIntent> pending_sync_intent_from_row(const sqlite::Statement& row) {
    PendingSyncIntent out;
    auto intent = uuid_column(row, 0);
    if (!intent) return std::unexpected(intent.error());
    out.intent_id = *intent;
    auto project = typed_id_column<ProjectId>(row, 1);
    if (!project) return std::unexpected(project.error());
    out.project_id = *project;
    auto document = typed_id_column<DocumentId>(row, 2);
    if (!document) return std::unexpected(document.error());
    out.document_id = *document;
    auto commit = typed_id_column<RevisionId>(row, 3);
    if (!commit) return std::unexpected(commit.error());
    out.commit_id = *commit;
    out.local_revision_number = revision_from_column(row.int64(4));
    out.account_id = row.text(5);
    out.server_origin = row.text(6);
    std::string why;
    auto payload = parse_json(row.text(7), why);
    if (!payload) return std::unexpected(sqlite::conversion_failure(7, why));
    out.payload = std::move(*payload);
    auto attempts = count_column(row, 8);
    if (!attempts) return std::unexpected(attempts.error());
    out.attempt_count = *attempts;
    out.last_error = row.optional_text(9);
    const std::string kind_text = row.text(10);
    auto kind = types::project_model::document_kind_from_text(kind_text);
    if (!kind) {
        return std::unexpected(
            sqlite::conversion_failure(10, "unknown document kind in Project Sync outbox: " + kind_text));
    }
    out.document_kind = *kind;
    out.logical_key = row.text(11);
    return out;
}

sqlite::Result<PendingSyncDeletion> pending_sync_deletion_from_row(const sqlite::Statement& row) {
    PendingSyncDeletion out;
    auto deletion = uuid_column(row, 0);
    if (!deletion) return std::unexpected(deletion.error());
    out.deletion_id = *deletion;
    auto project = typed_id_column<ProjectId>(row, 1);
    if (!project) return std::unexpected(project.error());
    out.project_id = *project;
    auto document = typed_id_column<DocumentId>(row, 2);
    if (!document) return std::unexpected(document.error());
    out.document_id = *document;
    const std::string kind_text = row.text(3);
    if (kind_text != types::project_model::to_text(DocumentKind::CanvasWorkspace)) {
        return std::unexpected(sqlite::conversion_failure(3, "unknown Project Sync deletion kind: " + kind_text));
    }
    out.document_kind = DocumentKind::CanvasWorkspace;
    out.logical_key = row.text(4);
    out.expected_remote_revision = revision_from_column(row.int64(5));
    out.account_id = row.text(6);
    out.server_origin = row.text(7);
    auto attempts = count_column(row, 8);
    if (!attempts) return std::unexpected(attempts.error());
    out.attempt_count = *attempts;
    out.last_error = row.optional_text(9);
    return out;
}

RepositoryResult<std::vector<PendingSyncIntent>> SqliteProjectSync::list_project_sync_intents(
    const ProjectId& project_id, std::uint32_t limit) {
    if (limit == 0) return std::vector<PendingSyncIntent>();
    return repository_->with_connection([&](const Connection& c) -> Result<std::vector<PendingSyncIntent>> {
        return c.query_rows(
            "SELECT o.intent_id, o.project_id, o.document_id, o.commit_id, o.local_revision_number, o.account_id, "
            "o.server_origin, o.payload_json, o.attempt_count, o.last_error, d.kind, d.logical_key "
            "FROM project_sync_outbox o JOIN documents d ON d.id = o.document_id "
            "WHERE o.project_id = ?1 AND o.status IN ('pending', 'failed') "
            "ORDER BY o.local_revision_number, o.created_at, o.intent_id LIMIT ?2",
            pending_sync_intent_from_row, project_id.to_string(), static_cast<std::int64_t>(limit));
    });
}

RepositoryResult<std::vector<PendingSyncDeletion>> SqliteProjectSync::list_project_sync_deletions(
    const ProjectId& project_id, std::uint32_t limit) {
    return repository_->with_connection([&](const Connection& c) -> Result<std::vector<PendingSyncDeletion>> {
        return c.query_rows(
            "SELECT deletion_id, project_id, document_id, document_kind, logical_key, expected_remote_revision, "
            "account_id, server_origin, attempt_count, last_error FROM project_sync_deletions WHERE project_id = ?1 "
            "ORDER BY created_at, deletion_id LIMIT ?2",
            pending_sync_deletion_from_row, project_id.to_string(), static_cast<std::int64_t>(limit));
    });
}

RepositoryResult<> SqliteProjectSync::acknowledge_sync_intent(const utils::Uuid& intent_id,
                                                              std::string_view account_id,
                                                              RevisionNumber remote_revision) {
    return repository_->write([&](const Connection& c) -> Result<> {
        const std::string intent = intent_id.to_string();
        std::string project, document, origin, payload_text;
        std::int64_t local = 0;
        {
            auto stmt = c.prepare(
                "SELECT project_id, document_id, local_revision_number, server_origin, payload_json "
                "FROM project_sync_outbox WHERE intent_id = ?1 AND account_id = ?2");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(intent, account_id); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return {};
            project = stmt->text(0);
            document = stmt->text(1);
            local = stmt->int64(2);
            origin = stmt->text(3);
            payload_text = stmt->text(4);
        }
        std::string why;
        auto payload = parse_json(payload_text, why);
        if (!payload) return std::unexpected(repository_error::InvalidOperation{why});
        const nlohmann::json* hash = nullptr;
        if (payload->is_object()) {
            if (auto it = payload->find("content_hash"); it != payload->end() && it->is_string()) hash = &*it;
        }
        if (hash == nullptr) {
            return std::unexpected(
                repository_error::Integrity{"Project Sync acknowledgement payload has no content hash"});
        }
        auto changed = upsert_sync_head(c, project, document, remote_revision, revision_from_column(local),
                                        hash->get_ref<const std::string&>(), origin, sqlite::now_text(), false);
        if (!changed) return std::unexpected(changed.error());
        if (!*changed) {
            return std::unexpected(
                repository_error::InvalidOperation{"Project Sync acknowledgement would move the head backward"});
        }
        return c.execute("DELETE FROM project_sync_outbox WHERE intent_id = ?1 AND account_id = ?2", intent,
                         account_id);
    });
}

RepositoryResult<> SqliteProjectSync::discard_sync_intent(const utils::Uuid& intent_id, std::string_view account_id) {
    return repository_->with_connection([&](const Connection& c) -> Result<> {
        return c.execute("DELETE FROM project_sync_outbox WHERE intent_id = ?1 AND account_id = ?2",
                         intent_id.to_string(), account_id);
    });
}

RepositoryResult<> SqliteProjectSync::acknowledge_sync_deletion(const utils::Uuid& deletion_id,
                                                                std::string_view account_id) {
    return repository_->with_connection([&](const Connection& c) -> Result<> {
        if (auto r = c.execute("DELETE FROM project_sync_deletions WHERE deletion_id = ?1 AND account_id = ?2",
                               deletion_id.to_string(), account_id);
            !r) {
            return r;
        }
        if (c.changes() == 0) return std::unexpected(deletion_not_held(deletion_id, account_id));
        return {};
    });
}

RepositoryResult<std::uint32_t> SqliteProjectSync::bind_detached_sync_deletions(const ProjectId& project_id,
                                                                                std::string_view account_id,
                                                                                std::string_view server_origin) {
    const auto account = trim_unicode_space(account_id);
    if (account.empty()) return std::unexpected(repository_error::MissingSyncAccount{});
    const auto origin = trim_unicode_space(server_origin);
    if (origin.empty()) {
        return std::unexpected(repository_error::InvalidOperation{"Project Sync requires a server origin"});
    }
    return repository_->with_connection([&](const Connection& c) -> Result<std::uint32_t> {
        const std::string id = project_id.to_string();
        {
            auto stmt = c.prepare(
                "SELECT server_origin FROM project_sync_deletions WHERE project_id = ?1 AND status = 'detached' "
                "AND server_origin != ?2 LIMIT 1");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(id, origin); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (*row) {
                return std::unexpected(repository_error::InvalidOperation{
                    "Detached AI Studio deletion belongs to another server: " + stmt->text(0)});
            }
        }
        if (auto r = c.execute(
                "UPDATE project_sync_deletions SET account_id = ?1, server_origin = ?2, status = 'pending', "
                "last_error = NULL, updated_at = ?3 WHERE project_id = ?4 AND status = 'detached'",
                account, origin, sqlite::now_text(), id);
            !r) {
            return std::unexpected(r.error());
        }
        return static_cast<std::uint32_t>(c.changes());
    });
}

RepositoryResult<> update_intent(SqliteProjectRepository& repository, const utils::Uuid& intent_id,
                                 std::string_view account_id, std::string_view status,
                                 std::optional<std::string_view> last_error, bool count_attempt) {
    return repository.with_connection([&](const Connection& c) -> Result<> {
        return c.execute(
            "UPDATE project_sync_outbox SET status = ?1, last_error = ?2, attempt_count = attempt_count + ?3, "
            "updated_at = ?4 WHERE intent_id = ?5 AND account_id = ?6",
            status, last_error, count_attempt ? 1 : 0, sqlite::now_text(), intent_id.to_string(), account_id);
    });
}

RepositoryResult<> update_deletion(SqliteProjectRepository& repository, const utils::Uuid& deletion_id,
                                   std::string_view account_id, std::string_view status,
                                   std::optional<std::string_view> last_error, bool count_attempt) {
    return repository.with_connection([&](const Connection& c) -> Result<> {
        if (auto r = c.execute(
                "UPDATE project_sync_deletions SET status = ?1, last_error = ?2, attempt_count = attempt_count + ?3, "
                "updated_at = ?4 WHERE deletion_id = ?5 AND account_id = ?6",
                status, last_error, count_attempt ? 1 : 0, sqlite::now_text(), deletion_id.to_string(), account_id);
            !r) {
            return r;
        }
        if (c.changes() == 0) return std::unexpected(deletion_not_held(deletion_id, account_id));
        return {};
    });
}

}  // namespace tavik::state::local_project_repository

namespace tavik::state::local_project_repository {

sqlite::Result<> apply_remote_base_revision(nlohmann::json& payload, RevisionNumber base) {
    if (!payload.is_object()) {
        return std::unexpected(repository_error::InvalidOperation{"Project Sync payload must be an object"});
    }
    payload["expected_revision"] = base.value;
    const auto operations = payload.find("operations");
    if (operations == payload.end()) return {};
    if (!operations->is_array()) {
        return std::unexpected(repository_error::InvalidOperation{"Project Sync operations must be an array"});
    }
    for (auto& operation : *operations) {
        if (!operation.is_object()) {
            return std::unexpected(repository_error::InvalidOperation{"Project Sync operation must be an object"});
        }
        operation["base_revision"] = base.value;
    }
    return {};
}

sqlite::Result<> acknowledge_remote_document_in_transaction(const Connection& c, std::string_view project_id,
                                                            const DocumentId& document_id,
                                                            RevisionNumber local_revision, bool created,
                                                            const RemoteDocumentHead& head) {
    if (!created) return {};
    const auto account = trim_unicode_space(head.account_id);
    if (account.empty()) return std::unexpected(repository_error::MissingSyncAccount{});
    const auto origin = trim_unicode_space(head.server_origin);
    if (origin.empty()) {
        return std::unexpected(
            repository_error::InvalidOperation{"Project Sync remote document requires a server origin"});
    }
    const auto now = sqlite::now_text();
    if (auto r = write_synced_state(c, project_id, account, origin, now); !r) return r;
    auto changed = upsert_sync_head(c, project_id, document_id.to_string(), head.remote_revision_number,
                                    local_revision, head.content_hash, origin, now, true);
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) {
        return std::unexpected(
            repository_error::InvalidOperation{"Project Sync remote document cannot move the head backward"});
    }
    return {};
}

}  // namespace tavik::state::local_project_repository
