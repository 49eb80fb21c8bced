// Commits of synced documents: each one writes the revision together with
// the outbox intent that will replay it, or with the head that says which
// server revision it equals.

#include "state/local_project_repository/project_sync_commits.hpp"

#include <algorithm>
#include <limits>

#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::RevisionNumber;
using utils::trim_unicode_space;
using namespace project_sync_detail;

namespace {

template <class T = void>
using Result = RepositoryResult<T>;

// The project that owns the document; the engine's no-rows error when the
// document is unknown.
Result<std::string> document_project(const Connection& c, const types::project_model::DocumentId& document) {
    auto stmt = c.prepare("SELECT project_id FROM documents WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(document.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(sqlite::no_rows());
    return stmt->text(0);
}

struct SyncedState {
    std::string account_id;
    std::string server_origin;
    std::string ownership_kind;
};

Result<std::optional<SyncedState>> synced_state(const Connection& c, std::string_view project) {
    auto stmt = c.prepare(
        "SELECT s.account_id, s.server_origin, p.ownership_kind FROM project_sync_state s "
        "JOIN projects p ON p.id = s.project_id WHERE s.project_id = ?1 AND s.mode = 'synced'");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<SyncedState>();
    return std::optional<SyncedState>(SyncedState{stmt->text(0), stmt->text(1), stmt->text(2)});
}

RepositoryError invalid_payload(const std::string& why) {
    return repository_error::Integrity{"Project Sync outbox contains invalid payload JSON: " + why};
}

// The "expected_revision" of a stored intent's payload.
Result<RevisionNumber> stored_expected_revision(const std::string& payload_text) {
    nlohmann::json payload;
    try {
        payload = nlohmann::json::parse(payload_text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(invalid_payload(e.what()));
    }
    const auto it = payload.is_object() ? payload.find("expected_revision") : payload.end();
    if (payload.is_object() && it != payload.end()) {
        if (it->is_number_unsigned()) return RevisionNumber{it->get<std::uint64_t>()};
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
            return RevisionNumber{static_cast<std::uint64_t>(it->get<std::int64_t>())};
        }
    }
    return std::unexpected(repository_error::Integrity{"Project Sync outbox payload has no expected revision"});
}

// The server revision a new intent expects when the caller names none: the
// one the intents already queued will have produced once accepted.
Result<RevisionNumber> chained_base(const Connection& c, std::string_view project, std::string_view document) {
    RevisionNumber base{0};
    {
        auto stmt = c.prepare(
            "SELECT remote_revision_number FROM project_sync_heads WHERE project_id = ?1 AND document_id = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project, document); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (*row) base = revision_from_column(stmt->int64(0));
    }
    auto stmt = c.prepare(
        "SELECT payload_json FROM project_sync_outbox "
        "WHERE project_id = ?1 AND document_id = ?2 AND status IN ('pending', 'failed')");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project, document); !b) return std::unexpected(b.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto expected = stored_expected_revision(stmt->text(0));
        if (!expected) return std::unexpected(expected.error());
        const auto next = expected->value == std::numeric_limits<std::uint64_t>::max() ? expected->value
                                                                                         : expected->value + 1;
        base = std::max(base, RevisionNumber{next});
    }
    return base;
}

struct StoredIntent {
    std::string project_id;
    std::string document_id;
    std::string commit_id;
    std::string account_id;
    std::string server_origin;
    std::string payload_json;
};

Result<std::optional<StoredIntent>> stored_intent(const Connection& c, const utils::Uuid& intent_id) {
    auto stmt = c.prepare(
        "SELECT project_id, document_id, commit_id, account_id, server_origin, payload_json "
        "FROM project_sync_outbox WHERE intent_id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(intent_id.to_string()); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredIntent>();
    return std::optional<StoredIntent>(StoredIntent{stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3),
                                                    stmt->text(4), stmt->text(5)});
}

// A retried call: the stored intent must be this one, its payload byte for
// byte once the stored base is written into it; the commit itself then
// recognises its own repeat.
Result<CommitDocumentResult> retry(const Connection& c, const CommitDocumentRequest& request, SyncIntentRequest& intent,
                                   std::optional<RevisionNumber> remote_base, const std::string& project,
                                   const SyncedState& synced, const StoredIntent& stored) {
    const RepositoryError conflict = repository_error::SyncIntentConflict{intent.intent_id};
    if (stored.project_id != project || stored.document_id != request.document_id.to_string() ||
        stored.commit_id != request.commit_id.to_string() || stored.account_id != intent.account_id ||
        stored.server_origin != synced.server_origin) {
        return std::unexpected(conflict);
    }
    auto expected = stored_expected_revision(stored.payload_json);
    if (!expected) return std::unexpected(expected.error());
    if (remote_base && *remote_base != *expected) return std::unexpected(conflict);
    if (auto r = apply_remote_base_revision(intent.payload, *expected); !r) return std::unexpected(r.error());
    auto text = compact_json(intent.payload);
    if (!text) return std::unexpected(text.error());
    if (*text != stored.payload_json) return std::unexpected(conflict);
    return commit_document_in_transaction(c, request, project);
}

Result<> delete_intents(const Connection& c, std::string_view project, const types::project_model::DocumentId& doc) {
    return c.execute("DELETE FROM project_sync_outbox WHERE project_id = ?1 AND document_id = ?2", project,
                     doc.to_string());
}

}  // namespace

Result<CommitDocumentResult> commit_document_with_sync_intent_impl(SqliteProjectRepository& repository,
                                                                   const CommitDocumentRequest& request,
                                                                   SyncIntentRequest intent,
                                                                   std::optional<RevisionNumber> remote_base_revision) {
    if (trim_unicode_space(intent.account_id).empty()) {
        return std::unexpected(repository_error::MissingSyncAccount{});
    }
    return repository.write([&](const Connection& c) -> Result<CommitDocumentResult> {
        auto project = document_project(c, request.document_id);
        if (!project) return std::unexpected(project.error());
        auto synced = synced_state(c, *project);
        if (!synced) return std::unexpected(synced.error());
        if (!*synced) return std::unexpected(repository_error::LocalOnly{});
        if ((*synced)->ownership_kind == "team") {
            auto kind = c.prepare("SELECT kind FROM documents WHERE id = ?1");
            if (!kind) return std::unexpected(kind.error());
            if (auto b = kind->bind_all(request.document_id.to_string()); !b) return std::unexpected(b.error());
            auto row = kind->step();
            if (!row) return std::unexpected(row.error());
            if (!*row || kind->text(0) != "project-settings" || !is_team_settings_intent(intent.payload)) {
                return std::unexpected(repository_error::InvalidOperation{
                    "Team Project documents other than a queued settings edit use server authority and cannot "
                    "create a local sync intent"});
            }
        }
        auto stored = stored_intent(c, intent.intent_id);
        if (!stored) return std::unexpected(stored.error());
        if (*stored) return retry(c, request, intent, remote_base_revision, *project, **synced, **stored);

        const bool account_mismatch = intent.account_id != (*synced)->account_id;
        RevisionNumber base{0};
        if (remote_base_revision) {
            base = *remote_base_revision;
        } else {
            auto chained = chained_base(c, *project, request.document_id.to_string());
            if (!chained) return std::unexpected(chained.error());
            base = *chained;
        }
        if (auto r = apply_remote_base_revision(intent.payload, base); !r) return std::unexpected(r.error());
        auto payload_text = compact_json(intent.payload);
        if (!payload_text) return std::unexpected(payload_text.error());

        auto committed = commit_document_in_transaction(c, request, *project);
        if (!committed || !committed->created) return committed;
        if (remote_base_revision) {
            if (auto r = delete_intents(c, *project, request.document_id); !r) return std::unexpected(r.error());
        }
        auto local = stored_revision(committed->revision_number);
        if (!local) return std::unexpected(local.error());
        const auto now = sqlite::now_text();
        const std::optional<std::string> last_error =
            account_mismatch ? std::optional<std::string>("account-mismatch") : std::nullopt;
        if (auto r = c.execute(
                "INSERT INTO project_sync_outbox(intent_id, project_id, document_id, commit_id, local_revision_number, "
                "account_id, server_origin, payload_json, status, attempt_count, last_error, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?11, ?11)",
                intent.intent_id.to_string(), *project, request.document_id.to_string(),
                request.commit_id.to_string(), *local, intent.account_id, (*synced)->server_origin, *payload_text,
                account_mismatch ? "failed" : "pending", last_error, now);
            !r) {
            return std::unexpected(r.error());
        }
        return committed;
    });
}

Result<CommitDocumentResult> fast_forward_remote_document_impl(SqliteProjectRepository& repository,
                                                               const CommitDocumentRequest& request,
                                                               std::string_view account_id,
                                                               std::string_view server_origin,
                                                               std::string_view content_hash,
                                                               RevisionNumber remote_revision) {
    return repository.write([&](const Connection& c) -> Result<CommitDocumentResult> {
        auto project = document_project(c, request.document_id);
        if (!project) return std::unexpected(project.error());
        auto synced = synced_state(c, *project);
        if (!synced) return std::unexpected(synced.error());
        if (!*synced || (*synced)->account_id != account_id || (*synced)->server_origin != server_origin) {
            return std::unexpected(repository_error::InvalidOperation{
                "Project Sync account or server changed during remote fast-forward"});
        }
        auto committed = commit_document_in_transaction(c, request, *project);
        if (!committed) return committed;
        auto queued = c.prepare("SELECT 1 FROM project_sync_outbox WHERE project_id = ?1 AND document_id = ?2 LIMIT 1");
        if (!queued) return std::unexpected(queued.error());
        if (auto b = queued->bind_all(*project, request.document_id.to_string()); !b) {
            return std::unexpected(b.error());
        }
        auto row = queued->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            return std::unexpected(repository_error::InvalidOperation{
                "Project Sync cannot fast-forward a document with queued local edits"});
        }
        const RemoteDocumentHead head{account_id, server_origin, content_hash, remote_revision};
        if (auto r = acknowledge_remote_document_in_transaction(c, *project, request.document_id,
                                                                committed->revision_number, committed->created, head);
            !r) {
            return std::unexpected(r.error());
        }
        return committed;
    });
}

Result<CommitDocumentResult> commit_document_discarding_sync_intents_impl(SqliteProjectRepository& repository,
                                                                          const CommitDocumentRequest& request,
                                                                          std::string_view account_id,
                                                                          std::string_view server_origin,
                                                                          RevisionNumber remote_revision) {
    return repository.write([&](const Connection& c) -> Result<CommitDocumentResult> {
        auto project = document_project(c, request.document_id);
        if (!project) return std::unexpected(project.error());
        auto committed = commit_document_in_transaction(c, request, *project);
        if (!committed) return committed;
        // The remote side wins even over a repeated commit's intents.
        if (auto r = delete_intents(c, *project, request.document_id); !r) return std::unexpected(r.error());
        const RemoteDocumentHead head{account_id, server_origin, request.content_hash, remote_revision};
        if (auto r = acknowledge_remote_document_in_transaction(c, *project, request.document_id,
                                                                committed->revision_number, committed->created, head);
            !r) {
            return std::unexpected(r.error());
        }
        return committed;
    });
}

RepositoryResult<CommitDocumentResult> SqliteProjectSync::commit_document_with_sync_intent(
    const CommitDocumentRequest& request, SyncIntentRequest intent, std::optional<RevisionNumber> remote_base_revision) {
    return commit_document_with_sync_intent_impl(*repository_, request, std::move(intent), remote_base_revision);
}

RepositoryResult<CommitDocumentResult> SqliteProjectSync::fast_forward_remote_document(
    const CommitDocumentRequest& request, std::string_view account_id, std::string_view server_origin,
    std::string_view content_hash, RevisionNumber remote_revision) {
    return fast_forward_remote_document_impl(*repository_, request, account_id, server_origin, content_hash,
                                             remote_revision);
}

RepositoryResult<CommitDocumentResult> SqliteProjectSync::commit_document_discarding_sync_intents(
    const CommitDocumentRequest& request, std::string_view account_id, std::string_view server_origin,
    RevisionNumber remote_revision) {
    return commit_document_discarding_sync_intents_impl(*repository_, request, account_id, server_origin,
                                                        remote_revision);
}

}  // namespace tavik::state::local_project_repository
