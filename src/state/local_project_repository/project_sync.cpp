// A project's sync mode and server, the counts the status display shows,
// and the per-document sync heads.

#include "state/local_project_repository/project_sync.hpp"

#include <algorithm>
#include <limits>

#include "state/local_project_repository/mod.hpp"
#include "utils/text.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentId;
using types::project_model::ProjectId;
using types::project_model::RevisionNumber;
using utils::trim_unicode_space;

namespace {

template <class T = void>
using Result = sqlite::Result<T>;

RepositoryError not_registered(const ProjectId& id) {
    return repository_error::InvalidOperation{"project " + id.to_string() + " is not registered"};
}

RepositoryError not_in_project(const DocumentId& document, const ProjectId& project) {
    return repository_error::InvalidOperation{"document " + document.to_string() + " is not in project " +
                                              project.to_string()};
}

std::uint32_t saturate_u32(std::int64_t value) {
    if (value <= 0) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t add_saturating(std::uint32_t a, std::int64_t b) {
    return saturate_u32(static_cast<std::int64_t>(a) + std::max<std::int64_t>(b, 0));
}

Result<bool> document_in_project(const Connection& c, const DocumentId& document, const ProjectId& project) {
    auto stmt = c.prepare("SELECT 1 FROM documents WHERE id = ?1 AND project_id = ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(document.to_string(), project.to_string()); !b) return std::unexpected(b.error());
    return stmt->step();
}

// Queued work as the status display counts it. A team project counts only
// the settings edits it may queue; its deletions never count.
constexpr std::string_view queued_work_sql = R"sql(
WITH queued(status, last_error, updated_at, row_id) AS (
    SELECT o.status, o.last_error, o.updated_at, o.intent_id
    FROM project_sync_outbox o JOIN documents d ON d.id = o.document_id
    WHERE o.project_id = ?1
      AND ((?2 = 1 AND d.kind IN ('project-settings', 'canvas-workspace'))
        OR (?2 = 0 AND d.kind = 'project-settings'
            AND json_extract(o.payload_json, '$.operations[0].payload.kind') LIKE ?3))
    UNION ALL
    SELECT status, last_error, updated_at, deletion_id FROM project_sync_deletions
    WHERE project_id = ?1 AND ?2 = 1 AND document_kind = 'canvas-workspace'
)
SELECT COALESCE(SUM(status IN ('pending', 'detached')), 0), COALESCE(SUM(status = 'failed'), 0),
       (SELECT last_error FROM queued WHERE last_error IS NOT NULL ORDER BY updated_at DESC, row_id DESC LIMIT 1)
FROM queued
)sql";

// Settings and workspace documents that changed since their head (or never
// had one) without any queued intent.
constexpr std::string_view unqueued_documents_sql = R"sql(
SELECT COUNT(*) FROM documents d
LEFT JOIN project_sync_heads h ON h.project_id = d.project_id AND h.document_id = d.id
WHERE d.project_id = ?1 AND d.kind IN ('project-settings', 'canvas-workspace')
  AND (h.document_id IS NULL OR d.head_revision_number > h.local_revision_number)
  AND NOT EXISTS (SELECT 1 FROM project_sync_outbox o WHERE o.document_id = d.id)
)sql";

}  // namespace

namespace project_sync_detail {

Result<std::int64_t> stored_revision(RevisionNumber number) {
    if (number.value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(repository_error::InvalidOperation{
            "Project Sync revision number is out of range: " + std::to_string(number.value)});
    }
    return static_cast<std::int64_t>(number.value);
}

RevisionNumber revision_from_column(std::int64_t stored) {
    return RevisionNumber{stored < 0 ? 0 : static_cast<std::uint64_t>(stored)};
}

Result<> write_synced_state(const Connection& c, std::string_view project_id, std::string_view account_id,
                            std::string_view server_origin, std::string_view now) {
    return c.execute(
        "INSERT INTO project_sync_state(project_id, mode, account_id, server_origin, updated_at) "
        "VALUES (?1, 'synced', ?2, ?3, ?4) ON CONFLICT(project_id) DO UPDATE SET mode = 'synced', "
        "account_id = excluded.account_id, server_origin = excluded.server_origin, updated_at = excluded.updated_at",
        project_id, account_id, server_origin, now);
}

Result<bool> upsert_sync_head(const Connection& c, std::string_view project_id, std::string_view document_id,
                              RevisionNumber remote, RevisionNumber local, std::string_view content_hash,
                              std::string_view server_origin, std::string_view now, bool guarded) {
    auto remote_value = stored_revision(remote);
    if (!remote_value) return std::unexpected(remote_value.error());
    auto local_value = stored_revision(local);
    if (!local_value) return std::unexpected(local_value.error());
    constexpr std::string_view values =
        "INSERT INTO project_sync_heads(project_id, document_id, remote_revision_number, local_revision_number, "
        "content_hash, server_origin, acknowledged_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ";
    constexpr std::string_view guarded_select =
        "INSERT INTO project_sync_heads(project_id, document_id, remote_revision_number, local_revision_number, "
        "content_hash, server_origin, acknowledged_at) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 "
        "WHERE EXISTS(SELECT 1 FROM documents WHERE id = ?2 AND project_id = ?1) ";
    constexpr std::string_view conflict =
        "ON CONFLICT(project_id, document_id) DO UPDATE SET remote_revision_number = excluded.remote_revision_number, "
        "local_revision_number = excluded.local_revision_number, content_hash = excluded.content_hash, "
        "server_origin = excluded.server_origin, acknowledged_at = excluded.acknowledged_at "
        "WHERE excluded.remote_revision_number >= project_sync_heads.remote_revision_number "
        "AND excluded.local_revision_number >= project_sync_heads.local_revision_number";
    const std::string sql = std::string(guarded ? guarded_select : values) + std::string(conflict);
    if (auto r = c.execute(sql, project_id, document_id, *remote_value, *local_value, content_hash, server_origin,
                           now);
        !r) {
        return std::unexpected(r.error());
    }
    return c.changes() > 0;
}

}  // namespace project_sync_detail

using namespace project_sync_detail;

RepositoryResult<ProjectSyncState> SqliteProjectSync::project_sync_state(const ProjectId& project_id) {
    return repository_->with_connection([&](const Connection& c) -> Result<ProjectSyncState> {
        const std::string id = project_id.to_string();
        struct Row {
            std::string mode;
            std::optional<std::string> account;
            std::optional<std::string> origin;
        };
        std::optional<Row> sync_row;
        {
            auto stmt = c.prepare("SELECT mode, account_id, server_origin FROM project_sync_state WHERE project_id = ?1");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(id); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (*row) sync_row = Row{stmt->text(0), stmt->optional_text(1), stmt->optional_text(2)};
        }
        std::string ownership_kind;
        {
            auto stmt = c.prepare("SELECT ownership_kind FROM projects WHERE id = ?1");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(id); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::unexpected(not_registered(project_id));
            ownership_kind = stmt->text(0);
        }
        const bool team = ownership_kind == "team";

        ProjectSyncState state;
        state.project_id = project_id;
        if (sync_row && sync_row->origin) {
            auto trimmed = trim_unicode_space(*sync_row->origin);
            if (!trimmed.empty()) state.server_origin = std::string(trimmed);
        }
        if (!sync_row) {
            if (team) return std::unexpected(repository_error::TeamRequiresSync{});
            state.mode = ProjectSyncMode::local_only();
        } else if (sync_row->mode == "synced" && sync_row->account && sync_row->origin) {
            // Rows migrated from before the server origin existed carry a
            // blank one: synced, but to be bound to a server again.
            state.mode = ProjectSyncMode::synced(*sync_row->account);
        } else if (sync_row->mode == "local-only" && !sync_row->account) {
            if (team) return std::unexpected(repository_error::TeamRequiresSync{});
            state.mode = ProjectSyncMode::local_only();
        } else {
            return std::unexpected(repository_error::Integrity{"project has invalid sync configuration"});
        }

        {
            auto stmt = c.prepare(queued_work_sql);
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(id, team ? 0 : 1, "team-project-settings.%"); !b) {
                return std::unexpected(b.error());
            }
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::unexpected(sqlite::no_rows());
            state.pending_count = saturate_u32(stmt->int64(0));
            state.failed_count = saturate_u32(stmt->int64(1));
            state.last_error = stmt->optional_text(2);
        }

        const bool synced = state.mode.synced() != nullptr;
        if (synced && !team) {
            auto unqueued = c.query_int64(unqueued_documents_sql, id);
            if (!unqueued) return std::unexpected(unqueued.error());
            state.pending_count = add_saturating(state.pending_count, *unqueued);
            auto settings = c.query_int64(
                "SELECT COUNT(*) FROM documents WHERE project_id = ?1 AND kind = 'project-settings'", id);
            if (!settings) return std::unexpected(settings.error());
            if (*settings == 0) state.pending_count = add_saturating(state.pending_count, 1);
        }
        if (!state.last_error && synced && !state.server_origin) state.last_error = "server-rebind-required";
        return state;
    });
}

RepositoryResult<> SqliteProjectSync::set_project_sync_mode(const ProjectId& project_id, ProjectSyncMode mode,
                                                            std::optional<std::string_view> server_origin) {
    return repository_->write([&](const Connection& c) -> Result<> {
        const std::string id = project_id.to_string();
        bool team = false;
        {
            auto stmt = c.prepare("SELECT ownership_kind, owner_team_id FROM projects WHERE id = ?1");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(id); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) return std::unexpected(not_registered(project_id));
            const std::string kind = stmt->text(0);
            const bool has_team = !stmt->is_null(1);
            if (kind == "team" && has_team) {
                team = true;
            } else if ((kind == "personal" || kind == "unknown") && !has_team) {
                team = false;
            } else {
                return std::unexpected(
                    repository_error::Integrity{"project has invalid ownership while configuring sync"});
            }
        }
        const auto* synced = mode.synced();
        if (team && synced == nullptr) return std::unexpected(repository_error::TeamRequiresSync{});

        auto pending = c.query_int64(
            "SELECT (SELECT COUNT(*) FROM project_sync_outbox o JOIN documents d ON d.id = o.document_id "
            "WHERE o.project_id = ?1 AND d.kind IN ('project-settings', 'canvas-workspace')) + "
            "(SELECT COUNT(*) FROM project_sync_deletions WHERE project_id = ?1 AND document_kind = 'canvas-workspace')",
            id);
        if (!pending) return std::unexpected(pending.error());

        std::optional<std::string> stored_account;
        {
            auto stmt =
                c.prepare("SELECT account_id FROM project_sync_state WHERE project_id = ?1 AND mode = 'synced'");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(id); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (*row) stored_account = stmt->optional_text(0);
        }

        constexpr std::string_view upsert =
            "INSERT INTO project_sync_state(project_id, mode, account_id, server_origin, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(project_id) DO UPDATE SET mode = excluded.mode, "
            "account_id = excluded.account_id, server_origin = excluded.server_origin, "
            "updated_at = excluded.updated_at";
        if (synced == nullptr) {
            if (*pending > 0) {
                return std::unexpected(repository_error::InvalidOperation{
                    "Project Sync cannot be disabled while changes are waiting to sync"});
            }
            return c.execute(upsert, id, "local-only", std::nullopt, "", sqlite::now_text());
        }
        const std::string account(trim_unicode_space(synced->account_id));
        if (*pending > 0 && stored_account && !team && *stored_account != account) {
            return std::unexpected(repository_error::SyncAccountMismatch{*stored_account, account});
        }
        if (account.empty()) return std::unexpected(repository_error::MissingSyncAccount{});
        const auto origin = server_origin ? trim_unicode_space(*server_origin) : std::string_view();
        if (origin.empty()) {
            return std::unexpected(repository_error::InvalidOperation{"Project Sync requires a server origin"});
        }
        return c.execute(upsert, id, "synced", account, origin, sqlite::now_text());
    });
}

RepositoryResult<std::optional<ProjectSyncHead>> SqliteProjectSync::project_sync_head(const ProjectId& project_id,
                                                                                      const DocumentId& document_id) {
    return repository_->with_connection([&](const Connection& c) -> Result<std::optional<ProjectSyncHead>> {
        auto stmt = c.prepare(
            "SELECT remote_revision_number, local_revision_number, content_hash, server_origin FROM project_sync_heads "
            "WHERE project_id = ?1 AND document_id = ?2");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id.to_string(), document_id.to_string()); !b) {
            return std::unexpected(b.error());
        }
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<ProjectSyncHead>();
        return std::optional<ProjectSyncHead>(ProjectSyncHead{revision_from_column(stmt->int64(0)),
                                                              revision_from_column(stmt->int64(1)), stmt->text(2),
                                                              stmt->text(3)});
    });
}

RepositoryResult<> SqliteProjectSync::activate_project_sync_head(const SyncHeadActivation& a) {
    const auto account = trim_unicode_space(a.account_id);
    if (account.empty()) return std::unexpected(repository_error::MissingSyncAccount{});
    const auto origin = trim_unicode_space(a.server_origin);
    if (origin.empty()) {
        return std::unexpected(
            repository_error::InvalidOperation{"Project Sync activation requires a server origin"});
    }
    return repository_->write([&](const Connection& c) -> Result<> {
        auto present = document_in_project(c, a.document_id, a.project_id);
        if (!present) return std::unexpected(present.error());
        if (!*present) return std::unexpected(not_in_project(a.document_id, a.project_id));
        const auto now = sqlite::now_text();
        const std::string project = a.project_id.to_string();
        const std::string document = a.document_id.to_string();
        if (auto r = write_synced_state(c, project, account, origin, now); !r) return r;
        auto changed = upsert_sync_head(c, project, document, a.remote_revision_number, a.local_revision_number,
                                        a.content_hash, origin, now, false);
        if (!changed) return std::unexpected(changed.error());
        {
            auto stmt = c.prepare(
                "SELECT remote_revision_number, local_revision_number FROM project_sync_heads "
                "WHERE project_id = ?1 AND document_id = ?2");
            if (!stmt) return std::unexpected(stmt.error());
            if (auto b = stmt->bind_all(project, document); !b) return std::unexpected(b.error());
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            // Stored numbers compare as stored: a negative one never equals
            // a requested number.
            if (!*row || stmt->int64(0) != static_cast<std::int64_t>(a.remote_revision_number.value) ||
                stmt->int64(1) != static_cast<std::int64_t>(a.local_revision_number.value)) {
                return std::unexpected(
                    repository_error::InvalidOperation{"Project Sync activation cannot move the head backward"});
            }
        }
        // Intents queued before servers were told apart cannot be sent.
        return c.execute("DELETE FROM project_sync_outbox WHERE project_id = ?1 AND TRIM(server_origin) = ''",
                         project);
    });
}

RepositoryResult<> SqliteProjectSync::set_project_sync_remote_head(const ProjectId& project_id,
                                                                   const DocumentId& document_id,
                                                                   RevisionNumber remote, RevisionNumber local,
                                                                   std::string_view content_hash,
                                                                   std::string_view server_origin) {
    if (trim_unicode_space(server_origin).empty()) {
        return std::unexpected(repository_error::InvalidOperation{"Project Sync head requires a server origin"});
    }
    return repository_->with_connection([&](const Connection& c) -> Result<> {
        auto changed = upsert_sync_head(c, project_id.to_string(), document_id.to_string(), remote, local,
                                        content_hash, server_origin, sqlite::now_text(), true);
        if (!changed) return std::unexpected(changed.error());
        if (*changed) return {};
        auto present = document_in_project(c, document_id, project_id);
        if (!present) return std::unexpected(present.error());
        if (!*present) return std::unexpected(not_in_project(document_id, project_id));
        return std::unexpected(repository_error::InvalidOperation{"Project Sync head cannot move backward"});
    });
}

RepositoryResult<std::optional<std::string>> SqliteProjectSync::last_user_edit_at(const DocumentId& document_id) {
    return repository_->with_connection([&](const Connection& c) -> Result<std::optional<std::string>> {
        auto stmt =
            c.prepare("SELECT MAX(committed_at) FROM operations WHERE document_id = ?1 AND actor_kind = 'user'");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(document_id.to_string()); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::string>();
        return stmt->optional_text(0);
    });
}

}  // namespace tavik::state::local_project_repository
