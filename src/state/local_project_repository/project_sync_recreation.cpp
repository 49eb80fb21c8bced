// Workspace documents of synced projects: a local deletion leaves a
// tombstone in the same transaction, so the server hears of it even after a
// crash; a workspace the server recreated under another id takes that id.

#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;
using types::project_model::RevisionNumber;
using utils::trim_unicode_space;
using namespace project_sync_detail;

namespace {

template <class T = void>
using Result = sqlite::Result<T>;

constexpr std::string_view workspace_kind = "canvas-workspace";

bool keyed_workspace(DocumentKind kind, std::string_view logical_key) {
    return kind == DocumentKind::CanvasWorkspace && !trim_unicode_space(logical_key).empty();
}

struct Workspace {
    std::string id;  // as stored
    RevisionNumber head;
    std::uint32_t schema_version = 0;
};

// The workspace at the head the caller examined.
Result<Workspace> find_workspace(const Connection& c, const ProjectId& project, std::string_view key,
                                 std::optional<RevisionNumber> expected_head) {
    auto stmt = c.prepare(
        "SELECT id, head_revision_number, schema_version FROM documents "
        "WHERE project_id = ?1 AND kind = ?2 AND logical_key = ?3");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project.to_string(), workspace_kind, key); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) {
        return std::unexpected(repository_error::InvalidOperation{std::string(workspace_kind) + " document " +
                                                                  std::string(key) + " is not in this project"});
    }
    Workspace out{stmt->text(0), revision_from_column(stmt->int64(1)), static_cast<std::uint32_t>(stmt->int64(2))};
    if (auto id = DocumentId::parse(out.id); !id) return std::unexpected(repository_error::InvalidId{id.error()});
    if (expected_head && *expected_head != out.head) {
        return std::unexpected(repository_error::RevisionConflict{*expected_head, out.head});
    }
    return out;
}

struct StoredHead {
    RevisionNumber remote;
    std::string server_origin;
};

Result<std::optional<StoredHead>> sync_head(const Connection& c, const ProjectId& project, std::string_view document) {
    auto stmt = c.prepare(
        "SELECT remote_revision_number, server_origin FROM project_sync_heads WHERE project_id = ?1 AND document_id = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(project.to_string(), document); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredHead>();
    return std::optional<StoredHead>(StoredHead{revision_from_column(stmt->int64(0)), stmt->text(1)});
}

struct Tombstone {
    std::string project_id;
    std::string document_id;
    std::string kind;
    std::string key;
    RevisionNumber expected_remote;
    std::string account_id;
    std::string server_origin;
    friend bool operator==(const Tombstone&, const Tombstone&) = default;
};

Result<> insert_tombstone(const Connection& c, const utils::Uuid& deletion_id, const Tombstone& t,
                          std::string_view status) {
    auto remote = stored_revision(t.expected_remote);
    if (!remote) return std::unexpected(remote.error());
    const auto now = sqlite::now_text();
    return c.execute(
        "INSERT INTO project_sync_deletions(deletion_id, project_id, document_id, document_kind, logical_key, "
        "expected_remote_revision, account_id, server_origin, status, attempt_count, last_error, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, NULL, ?10, ?10)",
        deletion_id.to_string(), t.project_id, t.document_id, t.kind, t.key, *remote, t.account_id, t.server_origin,
        status, now);
}

// The document's revisions, operations, snapshots, current state, head and
// intents go with it; foreign keys are checked at the commit.
Result<> delete_workspace(const Connection& c, const ProjectId& project, std::string_view document) {
    if (auto r = c.exec("PRAGMA defer_foreign_keys = ON"); !r) return r;
    return c.execute("DELETE FROM documents WHERE id = ?1 AND project_id = ?2", document, project.to_string());
}

}  // namespace

RepositoryResult<> SqliteProjectSync::delete_keyed_document_with_sync_deletion(const ProjectId& project_id,
                                                                               DocumentKind kind,
                                                                               std::string_view logical_key,
                                                                               RevisionNumber expected_head,
                                                                               const utils::Uuid& deletion_id) {
    if (!keyed_workspace(kind, logical_key)) {
        return std::unexpected(
            repository_error::InvalidOperation{"Project Sync deletions require a keyed AI Studio Workspace"});
    }
    return repository_->write([&](const Connection& c) -> Result<> {
        std::string account, origin;
        {
            auto stmt = c.prepare(
                "SELECT account_id, server_origin FROM project_sync_state WHERE project_id = ?1 AND mode = 'synced'");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(project_id.to_string()); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::unexpected(repository_error::LocalOnly{});
            account = stmt->text(0);
            origin = stmt->text(1);
        }
        auto workspace = find_workspace(c, project_id, logical_key, expected_head);
        if (!workspace) return std::unexpected(workspace.error());
        auto head = sync_head(c, project_id, workspace->id);
        if (!head) return std::unexpected(head.error());
        const Tombstone wanted{project_id.to_string(), workspace->id,     std::string(workspace_kind),
                               std::string(logical_key), *head ? (*head)->remote : RevisionNumber{0},
                               account,                origin};

        // A retry finds its own tombstone; any other tombstone for the id
        // or the key is a conflict.
        bool repeat = false;
        {
            auto stmt = c.prepare(
                "SELECT project_id, document_id, document_kind, logical_key, expected_remote_revision, account_id, "
                "server_origin FROM project_sync_deletions WHERE deletion_id = ?1 "
                "OR (project_id = ?2 AND document_kind = ?3 AND logical_key = ?4)");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(deletion_id.to_string(), wanted.project_id, workspace_kind, logical_key); !b) {
                return std::unexpected(b.error());
            }
            for (;;) {
                auto row = stmt->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                const Tombstone stored{stmt->text(0), stmt->text(1), stmt->text(2), stmt->text(3),
                                       revision_from_column(stmt->int64(4)), stmt->text(5), stmt->text(6)};
                if (stored != wanted) return std::unexpected(repository_error::SyncIntentConflict{deletion_id});
                repeat = true;
            }
        }
        if (!repeat) {
            if (auto r = insert_tombstone(c, deletion_id, wanted, "pending"); !r) return r;
        }
        return delete_workspace(c, project_id, workspace->id);
    });
}

RepositoryResult<> SqliteProjectSync::delete_keyed_document_with_detached_sync_deletion(
    const ProjectId& project_id, DocumentKind kind, std::string_view logical_key, RevisionNumber expected_head,
    const utils::Uuid& deletion_id) {
    if (!keyed_workspace(kind, logical_key)) {
        return std::unexpected(repository_error::InvalidOperation{
            "Detached Project Sync deletions require a keyed AI Studio Workspace"});
    }
    return repository_->write([&](const Connection& c) -> Result<> {
        auto workspace = find_workspace(c, project_id, logical_key, expected_head);
        if (!workspace) return std::unexpected(workspace.error());
        auto head = sync_head(c, project_id, workspace->id);
        if (!head) return std::unexpected(head.error());
        // A workspace that never reached a server leaves nothing to tell it.
        if (*head) {
            const Tombstone detached{project_id.to_string(), workspace->id, std::string(workspace_kind),
                                     std::string(logical_key), (*head)->remote, "", (*head)->server_origin};
            if (auto r = insert_tombstone(c, deletion_id, detached, "detached"); !r) return r;
        }
        return delete_workspace(c, project_id, workspace->id);
    });
}

RepositoryResult<types::project_model::DocumentSnapshot> SqliteProjectSync::replace_keyed_document_identity(
    const KeyedIdentityReplacement& r) {
    return replace_keyed_document_identity_impl(*repository_, r);
}

RepositoryResult<types::project_model::DocumentSnapshot> replace_keyed_document_identity_impl(
    SqliteProjectRepository& repository, const KeyedIdentityReplacement& r) {
    if (!keyed_workspace(r.kind, r.logical_key)) {
        return std::unexpected(repository_error::InvalidOperation{
            "Project Sync identity replacement requires a keyed AI Studio Workspace"});
    }
    if (trim_unicode_space(r.server_origin).empty()) {
        return std::unexpected(repository_error::InvalidOperation{"Project Sync head requires a server origin"});
    }
    // A blank account would let every queued intent count as another
    // account's; refuse it as every other bound account is refused.
    if (r.account_id && trim_unicode_space(*r.account_id).empty()) {
        return std::unexpected(repository_error::MissingSyncAccount{});
    }
    return repository.write([&](const Connection& c) -> Result<types::project_model::DocumentSnapshot> {
        auto workspace = find_workspace(c, r.project_id, r.logical_key, std::nullopt);
        if (!workspace) return std::unexpected(workspace.error());
        if (workspace->id == r.document_id.to_string()) {
            return std::unexpected(
                repository_error::InvalidOperation{"Project Sync recreation requires a new document identity"});
        }
        if (r.expected_revision != workspace->head) {
            return std::unexpected(repository_error::RevisionConflict{r.expected_revision, workspace->head});
        }
        if (r.account_id) {
            auto stmt = c.prepare(
                "SELECT 1 FROM project_sync_outbox WHERE project_id = ?1 AND document_id = ?2 "
                "AND (account_id <> ?3 OR server_origin <> ?4) LIMIT 1");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(r.project_id.to_string(), workspace->id, *r.account_id, r.server_origin); !b) {
                return std::unexpected(b.error());
            }
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (*row) {
                return std::unexpected(repository_error::InvalidOperation{
                    "AI Studio Workspace has pending changes under another account or server"});
            }
        }
        const auto old_id = DocumentId::parse(workspace->id).value();
        auto kept = current_state::load_current_snapshot(c, old_id, workspace->schema_version, workspace->head);
        if (!kept) return std::unexpected(kept.error());
        if (auto removed = delete_workspace(c, r.project_id, workspace->id); !removed) {
            return std::unexpected(removed.error());
        }
        const CreateDocumentRequest seed{kept->content_hash, kept->state,           r.project_id,
                                         r.document_id,      workspace->schema_version, DocumentKind::CanvasWorkspace};
        auto created = seed_document_rows_in_transaction(c, seed, r.logical_key);
        if (!created) return std::unexpected(created.error());
        auto remote = stored_revision(r.remote_revision);
        if (!remote) return std::unexpected(remote.error());
        if (auto h = c.execute(
                "INSERT INTO project_sync_heads(project_id, document_id, remote_revision_number, "
                "local_revision_number, content_hash, server_origin, acknowledged_at) "
                "VALUES (?1, ?2, ?3, 0, ?4, ?5, ?6)",
                r.project_id.to_string(), r.document_id.to_string(), *remote, r.remote_content_hash, r.server_origin,
                sqlite::now_text());
            !h) {
            return std::unexpected(h.error());
        }
        return created;
    });
}

}  // namespace tavik::state::local_project_repository
