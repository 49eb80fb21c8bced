#include "state/local_project_repository/schema.hpp"

#include <array>
#include <map>
#include <vector>

#include "state/local_project_repository/current_state.hpp"
#include "utils/utf8.hpp"

namespace tavik::state::local_project_repository::schema {

namespace {

using sqlite::Connection;
using sqlite::Result;

#define TRY(expr)                                                \
    do {                                                         \
        if (auto tavik_try_ = (expr); !tavik_try_)               \
            return std::unexpected(std::move(tavik_try_.error())); \
    } while (false)

constexpr std::string_view schema_migrations_sql = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL
);
)sql";

constexpr std::string_view assets_table_sql = R"sql(
CREATE TABLE IF NOT EXISTS assets (
    id TEXT NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    metadata_json TEXT NOT NULL,
    PRIMARY KEY (id, project_id)
);
CREATE TABLE IF NOT EXISTS asset_locations (
    asset_id TEXT NOT NULL,
    project_id TEXT NOT NULL,
    locator TEXT NOT NULL,
    kind TEXT NOT NULL,
    availability TEXT NOT NULL,
    last_seen_at TEXT,
    storage_root TEXT,
    relative_path TEXT,
    file_key TEXT,
    PRIMARY KEY (asset_id, project_id, locator),
    FOREIGN KEY (asset_id, project_id) REFERENCES assets(id, project_id) ON DELETE CASCADE
);
)sql";

constexpr std::string_view asset_library_sql = R"sql(
CREATE TABLE IF NOT EXISTS asset_library_folders (
    id TEXT NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    parent_id TEXT,
    name TEXT NOT NULL COLLATE NOCASE CHECK (length(trim(name)) > 0),
    system_key TEXT CHECK (system_key IS NULL OR system_key IN ('prompts', 'characters', 'locations', 'props', 'keyframes')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (id, project_id),
    FOREIGN KEY (parent_id, project_id) REFERENCES asset_library_folders(id, project_id)
);
CREATE UNIQUE INDEX IF NOT EXISTS asset_library_root_folder_name
    ON asset_library_folders(project_id, lower(name)) WHERE parent_id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS asset_library_child_folder_name
    ON asset_library_folders(project_id, parent_id, lower(name)) WHERE parent_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS asset_library_system_key
    ON asset_library_folders(project_id, system_key) WHERE system_key IS NOT NULL;
CREATE TABLE IF NOT EXISTS asset_library_placements (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    asset_id TEXT NOT NULL,
    folder_id TEXT NOT NULL,
    display_name TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (project_id, asset_id),
    FOREIGN KEY (folder_id, project_id) REFERENCES asset_library_folders(id, project_id)
);
CREATE TABLE IF NOT EXISTS prompt_assets (
    id TEXT NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    folder_id TEXT,
    name TEXT NOT NULL CHECK (length(trim(name)) > 0),
    body TEXT NOT NULL,
    prompt_kind TEXT NOT NULL CHECK (prompt_kind IN ('text', 'guide')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    created_by TEXT,
    source_task_id TEXT,
    source_media_id TEXT,
    PRIMARY KEY (id, project_id),
    FOREIGN KEY (folder_id, project_id) REFERENCES asset_library_folders(id, project_id)
);
)sql";

constexpr std::string_view media_catalog_sql = R"sql(
CREATE TABLE IF NOT EXISTS media_volumes (
    volume_id TEXT NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('project', 'external', 'network', 'user-home', 'system')),
    portable_key TEXT NOT NULL CHECK (length(trim(portable_key)) > 0),
    label TEXT,
    fs_kind TEXT,
    total_bytes INTEGER,
    revision INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (volume_id, project_id)
);
CREATE UNIQUE INDEX IF NOT EXISTS media_volumes_portable_key ON media_volumes(project_id, portable_key);
CREATE TABLE IF NOT EXISTS media_volume_mounts (
    portable_key TEXT PRIMARY KEY NOT NULL,
    mount_path TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('online', 'offline', 'unknown')),
    mapped_by_user INTEGER NOT NULL DEFAULT 0,
    probed_at TEXT,
    last_online_at TEXT
);
CREATE TABLE IF NOT EXISTS media_files (
    media_id TEXT NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    volume_id TEXT NOT NULL,
    relative_path TEXT NOT NULL CHECK (length(relative_path) > 0),
    path_fold TEXT NOT NULL,
    display_name TEXT NOT NULL,
    size_bytes INTEGER,
    mtime_unix INTEGER,
    content_key TEXT,
    file_key TEXT,
    state TEXT NOT NULL DEFAULT 'unlinked' CHECK (state IN ('online', 'offline', 'missing', 'unlinked')),
    previous_paths_json TEXT,
    revision INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (media_id, project_id),
    FOREIGN KEY (volume_id, project_id) REFERENCES media_volumes(volume_id, project_id)
);
CREATE UNIQUE INDEX IF NOT EXISTS media_files_path ON media_files(project_id, volume_id, relative_path);
CREATE INDEX IF NOT EXISTS media_files_path_fold ON media_files(project_id, volume_id, path_fold);
CREATE INDEX IF NOT EXISTS media_files_content_key ON media_files(project_id, content_key);
CREATE INDEX IF NOT EXISTS media_files_file_key ON media_files(project_id, file_key);
CREATE TABLE IF NOT EXISTS media_catalog_state (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    catalog_revision INTEGER NOT NULL DEFAULT 0,
    adopted_digest TEXT,
    updated_at TEXT NOT NULL
);
)sql";

constexpr std::string_view documents_table_sql = R"sql(
CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    logical_key TEXT NOT NULL DEFAULT '',
    schema_version INTEGER NOT NULL,
    head_revision_number INTEGER NOT NULL DEFAULT 0,
    head_revision_id TEXT,
    CHECK ((kind = 'canvas-workspace' AND length(trim(logical_key)) > 0)
           OR (kind <> 'canvas-workspace' AND logical_key = '')),
    UNIQUE (project_id, kind, logical_key)
);
)sql";

// The version-5 shape of revisions; the checkpoint columns come later.
constexpr std::string_view revisions_v5_sql = R"sql(
CREATE TABLE IF NOT EXISTS revisions (
    id TEXT PRIMARY KEY NOT NULL,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_number INTEGER NOT NULL,
    parent_revision_id TEXT REFERENCES revisions(id),
    snapshot_json TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    request_hash TEXT NOT NULL,
    committed_at TEXT NOT NULL,
    UNIQUE (document_id, revision_number)
);
)sql";

constexpr std::string_view revisions_table_sql = R"sql(
CREATE TABLE IF NOT EXISTS revisions (
    id TEXT PRIMARY KEY NOT NULL,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_number INTEGER NOT NULL,
    parent_revision_id TEXT REFERENCES revisions(id),
    snapshot_json TEXT NOT NULL,
    snapshot_kind TEXT NOT NULL DEFAULT 'full' CHECK (snapshot_kind IN ('full', 'operation')),
    state_patch_json TEXT NOT NULL DEFAULT '[]',
    content_hash TEXT NOT NULL,
    request_hash TEXT NOT NULL,
    committed_at TEXT NOT NULL,
    UNIQUE (document_id, revision_number)
);
)sql";

constexpr std::string_view operations_table_sql = R"sql(
CREATE TABLE IF NOT EXISTS operations (
    id TEXT PRIMARY KEY NOT NULL,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_id TEXT NOT NULL REFERENCES revisions(id) ON DELETE CASCADE,
    operation_index INTEGER NOT NULL,
    base_revision_number INTEGER NOT NULL,
    group_id TEXT,
    actor_id TEXT NOT NULL,
    actor_kind TEXT NOT NULL,
    device_id TEXT NOT NULL,
    undo_of TEXT REFERENCES operations(id),
    payload_json TEXT NOT NULL,
    client_created_at TEXT NOT NULL,
    committed_at TEXT NOT NULL,
    UNIQUE (revision_id, operation_index)
);
)sql";

constexpr std::string_view catalog_tables_sql = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY NOT NULL,
    display_name TEXT NOT NULL,
    created_at TEXT NOT NULL,
    modified_at TEXT NOT NULL,
    last_opened_at TEXT,
    ownership_kind TEXT NOT NULL DEFAULT 'unknown' CHECK (ownership_kind IN ('unknown', 'personal', 'team')),
    owner_team_id TEXT,
    CHECK ((ownership_kind = 'team' AND owner_team_id IS NOT NULL)
           OR (ownership_kind <> 'team' AND owner_team_id IS NULL))
);
CREATE TABLE IF NOT EXISTS project_locations (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    last_seen_at TEXT NOT NULL,
    PRIMARY KEY (project_id, kind)
);
CREATE TABLE IF NOT EXISTS project_path_bindings (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    binding_key TEXT NOT NULL,
    locator TEXT NOT NULL,
    kind TEXT NOT NULL,
    PRIMARY KEY (project_id, binding_key)
);
CREATE TABLE IF NOT EXISTS canvas_adoption_markers (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    canvas_document_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    adopted_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS legacy_imports (
    import_key TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL UNIQUE REFERENCES projects(id) ON DELETE CASCADE,
    request_hash TEXT NOT NULL,
    source_path TEXT NOT NULL,
    source_hash TEXT NOT NULL,
    sidecar_hash TEXT,
    imported_at TEXT NOT NULL
);
)sql";

constexpr std::string_view document_tables_sql = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS documents_project_kind_key ON documents(project_id, kind, logical_key);
CREATE UNIQUE INDEX IF NOT EXISTS operations_revision_index ON operations(revision_id, operation_index);
CREATE INDEX IF NOT EXISTS operations_document_revision ON operations(document_id, revision_id);
CREATE TABLE IF NOT EXISTS document_current_states (
    document_id TEXT PRIMARY KEY NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_number INTEGER NOT NULL,
    state_json TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS document_snapshots (
    snapshot_id TEXT PRIMARY KEY NOT NULL,
    document_id TEXT NOT NULL,
    revision_number INTEGER NOT NULL,
    name TEXT NOT NULL CHECK (length(trim(name)) > 0),
    created_by_user_id TEXT NOT NULL CHECK (length(trim(created_by_user_id)) > 0),
    created_at TEXT NOT NULL,
    request_hash TEXT NOT NULL,
    FOREIGN KEY (document_id, revision_number)
        REFERENCES revisions(document_id, revision_number) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS document_snapshots_document_revision
    ON document_snapshots(document_id, revision_number);
)sql";

// Dropped and created again at every opening, so older databases get the
// current definitions.
constexpr std::array<std::string_view, 16> replaced_triggers = {
    "documents_head_revision_same_document_insert",
    "documents_head_revision_same_document_update",
    "revisions_parent_same_document_insert",
    "revisions_parent_same_document_update",
    "operations_revision_same_document_insert",
    "operations_revision_same_document_update",
    "operations_undo_same_document_insert",
    "operations_undo_same_document_update",
    "revisions_immutable_update",
    "revisions_valid_snapshot_kind_insert",
    "revisions_valid_snapshot_kind_update",
    "revisions_direct_delete_guard",
    "document_snapshots_immutable_update",
    "document_snapshots_direct_delete_guard",
    "projects_valid_ownership_insert",
    "projects_valid_ownership_update",
};

constexpr std::string_view triggers_sql = R"sql(
CREATE TRIGGER IF NOT EXISTS documents_logical_key_invariant_insert
BEFORE INSERT ON documents
WHEN (NEW.kind = 'canvas-workspace' AND length(trim(NEW.logical_key)) = 0)
  OR (NEW.kind <> 'canvas-workspace' AND NEW.logical_key <> '')
BEGIN SELECT RAISE(ABORT, 'invalid document logical key'); END;
CREATE TRIGGER IF NOT EXISTS documents_logical_key_invariant_update
BEFORE UPDATE OF kind, logical_key ON documents
WHEN (NEW.kind = 'canvas-workspace' AND length(trim(NEW.logical_key)) = 0)
  OR (NEW.kind <> 'canvas-workspace' AND NEW.logical_key <> '')
BEGIN SELECT RAISE(ABORT, 'invalid document logical key'); END;
CREATE TRIGGER documents_head_revision_same_document_insert
BEFORE INSERT ON documents
WHEN NEW.head_revision_id IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM revisions WHERE id = NEW.head_revision_id AND document_id = NEW.id
      AND revision_number = NEW.head_revision_number)
BEGIN SELECT RAISE(ABORT, 'document head revision belongs to another document'); END;
CREATE TRIGGER documents_head_revision_same_document_update
BEFORE UPDATE OF head_revision_id, head_revision_number ON documents
WHEN NEW.head_revision_id IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM revisions WHERE id = NEW.head_revision_id AND document_id = NEW.id
      AND revision_number = NEW.head_revision_number)
BEGIN SELECT RAISE(ABORT, 'document head revision belongs to another document'); END;
CREATE TRIGGER revisions_parent_same_document_insert
BEFORE INSERT ON revisions
WHEN NEW.parent_revision_id IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM revisions WHERE id = NEW.parent_revision_id AND document_id = NEW.document_id)
BEGIN SELECT RAISE(ABORT, 'parent revision belongs to another document'); END;
CREATE TRIGGER revisions_parent_same_document_update
BEFORE UPDATE OF document_id, parent_revision_id ON revisions
WHEN NEW.parent_revision_id IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM revisions WHERE id = NEW.parent_revision_id AND document_id = NEW.document_id)
BEGIN SELECT RAISE(ABORT, 'parent revision belongs to another document'); END;
CREATE TRIGGER operations_revision_same_document_insert
BEFORE INSERT ON operations
WHEN NOT EXISTS (SELECT 1 FROM revisions WHERE id = NEW.revision_id AND document_id = NEW.document_id)
BEGIN SELECT RAISE(ABORT, 'operation revision belongs to another document'); END;
CREATE TRIGGER operations_revision_same_document_update
BEFORE UPDATE OF document_id, revision_id ON operations
WHEN NOT EXISTS (SELECT 1 FROM revisions WHERE id = NEW.revision_id AND document_id = NEW.document_id)
BEGIN SELECT RAISE(ABORT, 'operation revision belongs to another document'); END;
CREATE TRIGGER operations_undo_same_document_insert
BEFORE INSERT ON operations
WHEN NEW.undo_of IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM operations WHERE id = NEW.undo_of AND document_id = NEW.document_id)
BEGIN SELECT RAISE(ABORT, 'undo operation belongs to another document'); END;
CREATE TRIGGER operations_undo_same_document_update
BEFORE UPDATE OF document_id, undo_of ON operations
WHEN NEW.undo_of IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM operations WHERE id = NEW.undo_of AND document_id = NEW.document_id)
BEGIN SELECT RAISE(ABORT, 'undo operation belongs to another document'); END;
CREATE TRIGGER revisions_immutable_update
BEFORE UPDATE ON revisions
BEGIN SELECT RAISE(ABORT, 'document revisions are immutable'); END;
CREATE TRIGGER revisions_valid_snapshot_kind_insert
BEFORE INSERT ON revisions
WHEN NEW.snapshot_kind NOT IN ('full', 'operation')
BEGIN SELECT RAISE(ABORT, 'invalid revision snapshot kind'); END;
CREATE TRIGGER revisions_valid_snapshot_kind_update
BEFORE UPDATE OF snapshot_kind ON revisions
WHEN NEW.snapshot_kind NOT IN ('full', 'operation')
BEGIN SELECT RAISE(ABORT, 'invalid revision snapshot kind'); END;
CREATE TRIGGER revisions_direct_delete_guard
BEFORE DELETE ON revisions
WHEN EXISTS (SELECT 1 FROM documents WHERE id = OLD.document_id)
BEGIN SELECT RAISE(ABORT, 'document revisions cannot be deleted directly'); END;
CREATE TRIGGER document_snapshots_immutable_update
BEFORE UPDATE ON document_snapshots
BEGIN SELECT RAISE(ABORT, 'document snapshots are immutable'); END;
CREATE TRIGGER document_snapshots_direct_delete_guard
BEFORE DELETE ON document_snapshots
WHEN EXISTS (SELECT 1 FROM revisions WHERE document_id = OLD.document_id
               AND revision_number = OLD.revision_number)
BEGIN SELECT RAISE(ABORT, 'document snapshots cannot be deleted directly'); END;
CREATE TRIGGER projects_valid_ownership_insert
BEFORE INSERT ON projects
WHEN NEW.ownership_kind NOT IN ('unknown', 'personal', 'team')
  OR (NEW.ownership_kind = 'team' AND (NEW.owner_team_id IS NULL OR length(trim(NEW.owner_team_id)) = 0))
  OR (NEW.ownership_kind <> 'team' AND NEW.owner_team_id IS NOT NULL)
BEGIN SELECT RAISE(ABORT, 'invalid project ownership'); END;
CREATE TRIGGER projects_valid_ownership_update
BEFORE UPDATE OF ownership_kind, owner_team_id ON projects
WHEN NEW.ownership_kind NOT IN ('unknown', 'personal', 'team')
  OR (NEW.ownership_kind = 'team' AND (NEW.owner_team_id IS NULL OR length(trim(NEW.owner_team_id)) = 0))
  OR (NEW.ownership_kind <> 'team' AND NEW.owner_team_id IS NOT NULL)
BEGIN SELECT RAISE(ABORT, 'invalid project ownership'); END;
)sql";

constexpr std::string_view sync_deletions_table_sql = R"sql(
CREATE TABLE IF NOT EXISTS project_sync_deletions (
    deletion_id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL,
    document_kind TEXT NOT NULL CHECK (document_kind = 'canvas-workspace'),
    logical_key TEXT NOT NULL CHECK (length(trim(logical_key)) > 0),
    expected_remote_revision INTEGER NOT NULL,
    account_id TEXT NOT NULL,
    server_origin TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'failed', 'detached')),
    attempt_count INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    CHECK ((status = 'detached' AND account_id = '')
           OR (status <> 'detached' AND length(trim(account_id)) > 0 AND length(trim(server_origin)) > 0)),
    UNIQUE (project_id, document_kind, logical_key)
);
)sql";

constexpr std::string_view sync_tables_sql = R"sql(
CREATE TABLE IF NOT EXISTS project_sync_state (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    mode TEXT NOT NULL CHECK (mode IN ('local-only', 'synced')),
    account_id TEXT,
    server_origin TEXT,
    updated_at TEXT NOT NULL,
    CHECK ((mode = 'local-only' AND account_id IS NULL)
           OR (mode = 'synced' AND length(trim(account_id)) > 0 AND length(trim(server_origin)) > 0))
);
CREATE TABLE IF NOT EXISTS project_sync_heads (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    remote_revision_number INTEGER NOT NULL,
    local_revision_number INTEGER NOT NULL,
    content_hash TEXT NOT NULL,
    server_origin TEXT NOT NULL,
    acknowledged_at TEXT NOT NULL,
    PRIMARY KEY (project_id, document_id)
);
CREATE TABLE IF NOT EXISTS project_sync_outbox (
    intent_id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    commit_id TEXT NOT NULL UNIQUE REFERENCES revisions(id) ON DELETE CASCADE,
    local_revision_number INTEGER NOT NULL,
    account_id TEXT NOT NULL CHECK (length(trim(account_id)) > 0),
    server_origin TEXT NOT NULL CHECK (length(trim(server_origin)) > 0),
    payload_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'failed')),
    attempt_count INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS project_sync_outbox_account_status
    ON project_sync_outbox(account_id, status, created_at, intent_id);
CREATE TABLE IF NOT EXISTS project_sync_materializations (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    local_revision_number INTEGER NOT NULL,
    remote_revision_number INTEGER NOT NULL,
    account_id TEXT NOT NULL CHECK (length(trim(account_id)) > 0),
    server_origin TEXT NOT NULL CHECK (length(trim(server_origin)) > 0),
    content_hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);
)sql";

constexpr std::string_view sync_indexes_and_cache_sql = R"sql(
CREATE INDEX IF NOT EXISTS project_sync_deletions_account_status
    ON project_sync_deletions(account_id, status, created_at, deletion_id);
CREATE TABLE IF NOT EXISTS team_workspace_cache (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    account_id TEXT NOT NULL CHECK (length(trim(account_id)) > 0),
    owner_team_id TEXT NOT NULL CHECK (length(trim(owner_team_id)) > 0),
    server_origin TEXT NOT NULL CHECK (length(trim(server_origin)) > 0),
    collection_json TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    PRIMARY KEY (project_id, account_id, owner_team_id, server_origin)
);
)sql";

Result<> add_column_if_missing(const Connection& c, std::string_view table, std::string_view column,
                               std::string_view definition) {
    auto has = has_column(c, table, column);
    if (!has) return std::unexpected(has.error());
    if (*has) return {};
    // Table, column and definition are constants of this module.
    return c.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                  std::string(definition));
}

bool valid_utf8(std::string_view text) { return utils::lossy_utf8(text) == text; }

Result<std::int64_t> count(const Connection& c, std::string_view sql) { return c.query_int64(sql); }

// ---- version-specific steps ----------------------------------------------------

Result<> migrate_v1_columns(const Connection& c) {
    for (std::string_view table : {"revisions", "operations"}) {
        auto exists = table_exists(c, table);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) return {};
    }
    auto has_hash = has_column(c, "revisions", "request_hash");
    if (!has_hash) return std::unexpected(has_hash.error());
    if (!*has_hash) {
        TRY(c.exec("ALTER TABLE revisions ADD COLUMN request_hash TEXT NOT NULL DEFAULT ''"));
        TRY(c.exec("UPDATE revisions SET request_hash = 'legacy:' || id || ':' || content_hash "
                   "WHERE request_hash = ''"));
    }
    auto has_index = has_column(c, "operations", "operation_index");
    if (!has_index) return std::unexpected(has_index.error());
    if (!*has_index) {
        TRY(c.exec("ALTER TABLE operations ADD COLUMN operation_index INTEGER NOT NULL DEFAULT 0"));
        TRY(c.exec(
            "UPDATE operations SET operation_index = (SELECT COUNT(*) FROM operations AS o "
            "WHERE o.revision_id = operations.revision_id AND (o.committed_at < operations.committed_at "
            "OR (o.committed_at = operations.committed_at AND o.id < operations.id)))"));
    }
    return {};
}

struct SystemKeyRule {
    std::string_view key;
    std::array<std::string_view, 3> names;  // preferred first; empty ends
    std::string_view new_name;
};
constexpr std::array<SystemKeyRule, 5> system_key_rules = {{
    {"prompts", {"prompts", "", ""}, "Prompts"},
    {"characters", {"characters", "", ""}, "Characters"},
    {"locations", {"environments", "locations", ""}, "Environments"},
    {"props", {"props", "", ""}, "Props"},
    {"keyframes", {"shot inputs", "visual references", "keyframes"}, "Shot Inputs"},
}};

Result<> migrate_v9_asset_library_system_keys(const Connection& c) {
    auto exists = table_exists(c, "asset_library_folders");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    TRY(add_column_if_missing(
        c, "asset_library_folders", "system_key",
        "TEXT CHECK (system_key IS NULL OR system_key IN ('prompts', 'characters', 'locations', 'props', "
        "'keyframes'))"));
    for (const auto& rule : system_key_rules) {
        // Per project, the first candidate root folder by preference, then
        // creation time, then id; a project whose key is taken keeps it.
        auto select = c.prepare(
            "SELECT f.project_id, f.id FROM asset_library_folders AS f "
            "WHERE f.parent_id IS NULL AND f.system_key IS NULL AND lower(f.name) IN (?2, ?3, ?4) "
            "AND NOT EXISTS (SELECT 1 FROM asset_library_folders AS g "
            "                WHERE g.project_id = f.project_id AND g.system_key = ?1) "
            "ORDER BY f.project_id, CASE lower(f.name) WHEN ?2 THEN 0 WHEN ?3 THEN 1 ELSE 2 END, "
            "f.created_at, f.id");
        if (!select) return std::unexpected(select.error());
        TRY(select->bind_all(rule.key, rule.names[0], rule.names[1], rule.names[2]));
        std::map<std::string, std::string> chosen;
        for (;;) {
            auto row = select->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            chosen.try_emplace(select->text(0), select->text(1));
        }
        for (const auto& [project, folder] : chosen) {
            TRY(c.execute("UPDATE asset_library_folders SET system_key = ?1 WHERE project_id = ?2 AND id = ?3",
                          rule.key, project, folder));
        }
        TRY(c.execute("UPDATE asset_library_folders SET name = ?2 WHERE system_key = ?1", rule.key,
                      rule.new_name));
    }
    return {};
}

Result<> migrate_v12_project_sync_heads(const Connection& c) {
    auto exists = table_exists(c, "project_sync_heads");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    TRY(add_column_if_missing(c, "project_sync_heads", "local_revision_number", "INTEGER NOT NULL DEFAULT 0"));
    return add_column_if_missing(c, "project_sync_heads", "content_hash", "TEXT NOT NULL DEFAULT ''");
}

Result<> migrate_v15_project_sync_server_origin(const Connection& c) {
    for (std::string_view table :
         {"project_sync_state", "project_sync_heads", "project_sync_outbox", "project_sync_materializations"}) {
        auto exists = table_exists(c, table);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) TRY(add_column_if_missing(c, table, "server_origin", "TEXT NOT NULL DEFAULT ''"));
    }
    auto outbox = table_exists(c, "project_sync_outbox");
    if (!outbox) return std::unexpected(outbox.error());
    if (*outbox) {
        TRY(c.exec("UPDATE project_sync_outbox SET status = 'failed', last_error = 'server-rebind-required' "
                   "WHERE server_origin = ''"));
    }
    return {};
}

Result<> migrate_v17_detached_sync_deletions(const Connection& c) {
    auto exists = table_exists(c, "project_sync_deletions");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    TRY(c.exec("ALTER TABLE project_sync_deletions RENAME TO project_sync_deletions_v16"));
    TRY(c.exec(sync_deletions_table_sql));
    TRY(c.exec(
        "INSERT INTO project_sync_deletions (deletion_id, project_id, document_id, document_kind, logical_key, "
        "expected_remote_revision, account_id, server_origin, status, attempt_count, last_error, created_at, "
        "updated_at) SELECT deletion_id, project_id, document_id, document_kind, logical_key, "
        "expected_remote_revision, account_id, server_origin, status, attempt_count, last_error, created_at, "
        "updated_at FROM project_sync_deletions_v16"));
    return c.exec("DROP TABLE project_sync_deletions_v16");
}

Result<> migrate_v4_project_ownership(const Connection& c) {
    auto exists = table_exists(c, "projects");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    TRY(add_column_if_missing(c, "projects", "ownership_kind", "TEXT NOT NULL DEFAULT 'unknown'"));
    return add_column_if_missing(c, "projects", "owner_team_id", "TEXT");
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 23> asserted_columns = {{
    {"revisions", "request_hash"},
    {"revisions", "snapshot_kind"},
    {"revisions", "state_patch_json"},
    {"operations", "operation_index"},
    {"projects", "ownership_kind"},
    {"projects", "owner_team_id"},
    {"documents", "logical_key"},
    {"document_snapshots", "request_hash"},
    {"asset_locations", "relative_path"},
    {"asset_library_folders", "parent_id"},
    {"asset_library_folders", "system_key"},
    {"asset_library_placements", "folder_id"},
    {"project_sync_heads", "local_revision_number"},
    {"project_sync_heads", "content_hash"},
    {"project_sync_materializations", "local_revision_number"},
    {"project_sync_materializations", "remote_revision_number"},
    {"project_sync_materializations", "account_id"},
    {"project_sync_state", "server_origin"},
    {"project_sync_heads", "server_origin"},
    {"project_sync_outbox", "server_origin"},
    {"project_sync_deletions", "server_origin"},
    {"team_workspace_cache", "collection_json"},
    {"project_sync_materializations", "server_origin"},
}};

Result<> require_column(const Connection& c, std::string_view table, std::string_view column) {
    auto has = has_column(c, table, column);
    if (!has) return std::unexpected(has.error());
    if (!*has) {
        return std::unexpected(repository_error::Integrity{"schema v" + std::to_string(current_version) +
                                                           " is missing " + std::string(table) + "." +
                                                           std::string(column)});
    }
    return {};
}

// ---- steps for every version ----------------------------------------------------

Result<bool> assets_key_includes_project(const Connection& c) {
    auto stmt = c.prepare("SELECT name, pk FROM pragma_table_info('assets')");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        if (stmt->text(0) == "project_id" && stmt->int64(1) > 0) return true;
    }
}

Result<> migrate_assets_to_project_scoped_key(const Connection& c) {
    auto exists = table_exists(c, "assets");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    auto keyed = assets_key_includes_project(c);
    if (!keyed) return std::unexpected(keyed.error());
    if (*keyed) return {};
    auto locations = table_exists(c, "asset_locations");
    if (!locations) return std::unexpected(locations.error());
    TRY(c.exec("CREATE TABLE assets_rekey AS SELECT id, project_id, metadata_json FROM assets"));
    // A location whose asset is gone has no project to belong to: dropped.
    if (*locations) {
        TRY(c.exec("CREATE TABLE asset_locations_rekey AS SELECT l.asset_id AS asset_id, a.project_id AS project_id, "
                   "l.locator AS locator, l.kind AS kind, l.availability AS availability, "
                   "l.last_seen_at AS last_seen_at FROM asset_locations AS l JOIN assets AS a ON a.id = l.asset_id"));
        TRY(c.exec("DROP TABLE asset_locations"));
    }
    TRY(c.exec("DROP TABLE assets"));
    TRY(c.exec(assets_table_sql));
    TRY(c.exec(asset_library_sql));
    TRY(c.exec("INSERT INTO assets (id, project_id, metadata_json) SELECT id, project_id, metadata_json "
               "FROM assets_rekey"));
    if (*locations) {
        TRY(c.exec("INSERT INTO asset_locations (asset_id, project_id, locator, kind, availability, last_seen_at) "
                   "SELECT asset_id, project_id, locator, kind, availability, last_seen_at "
                   "FROM asset_locations_rekey"));
        TRY(c.exec("DROP TABLE asset_locations_rekey"));
    }
    return c.exec("DROP TABLE assets_rekey");
}

Result<> migrate_v7_structured_locations(const Connection& c) {
    auto exists = table_exists(c, "asset_locations");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    auto has = has_column(c, "asset_locations", "relative_path");
    if (!has) return std::unexpected(has.error());
    if (*has) return {};
    TRY(c.exec("ALTER TABLE asset_locations ADD COLUMN storage_root TEXT"));
    TRY(c.exec("ALTER TABLE asset_locations ADD COLUMN relative_path TEXT"));
    TRY(c.exec("ALTER TABLE asset_locations ADD COLUMN file_key TEXT"));
    auto projects = table_exists(c, "project_locations");
    if (!projects) return std::unexpected(projects.error());
    if (!*projects) return {};

    std::vector<std::pair<std::string, std::string>> workspaces;
    {
        auto stmt = c.prepare("SELECT project_id, path FROM project_locations WHERE kind = 'workspace'");
        if (!stmt) return std::unexpected(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            workspaces.emplace_back(stmt->text(0), stmt->text(1));
        }
    }
    for (const auto& [project, root] : workspaces) {
        std::vector<std::string> locators;
        {
            auto stmt = c.prepare("SELECT locator FROM asset_locations WHERE project_id = ?1 AND kind = 'filesystem'");
            if (!stmt) return std::unexpected(stmt.error());
            TRY(stmt->bind_all(project));
            for (;;) {
                auto row = stmt->step();
                if (!row) return std::unexpected(row.error());
                if (!*row) break;
                locators.push_back(stmt->text(0));
            }
        }
        for (const auto& locator : locators) {
            std::string remainder;
            if (!relative_inside(root, locator, remainder) || !valid_utf8(remainder)) continue;
            TRY(c.execute("UPDATE asset_locations SET storage_root = 'project', relative_path = ?1 "
                          "WHERE project_id = ?2 AND locator = ?3",
                          remainder, project, locator));
        }
    }
    return {};
}

Result<> reject_duplicate_keys(const Connection& c) {
    auto documents = table_exists(c, "documents");
    if (!documents) return std::unexpected(documents.error());
    if (*documents) {
        auto keyed = has_column(c, "documents", "logical_key");
        if (!keyed) return std::unexpected(keyed.error());
        auto n = count(c, *keyed ? "SELECT COUNT(*) FROM (SELECT project_id, kind, logical_key FROM documents "
                                   "GROUP BY project_id, kind, logical_key HAVING COUNT(*) > 1)"
                                 : "SELECT COUNT(*) FROM (SELECT project_id, kind FROM documents "
                                   "GROUP BY project_id, kind HAVING COUNT(*) > 1)");
        if (!n) return std::unexpected(n.error());
        if (*n > 0) return std::unexpected(repository_error::Integrity{"cannot migrate duplicate project document kinds"});
    }
    auto ordered = has_column(c, "operations", "operation_index");
    if (!ordered) return std::unexpected(ordered.error());
    if (*ordered) {
        auto n = count(c, "SELECT COUNT(*) FROM (SELECT revision_id, operation_index FROM operations "
                          "GROUP BY revision_id, operation_index HAVING COUNT(*) > 1)");
        if (!n) return std::unexpected(n.error());
        if (*n > 0) {
            return std::unexpected(repository_error::Integrity{"cannot migrate duplicate operation ordering keys"});
        }
    }
    return {};
}

Result<> migrate_v5_document_logical_keys(const Connection& c) {
    auto exists = table_exists(c, "documents");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    auto keyed = has_column(c, "documents", "logical_key");
    if (!keyed) return std::unexpected(keyed.error());
    if (*keyed) return {};
    // Renames must not rewrite the references of other tables to the old
    // names: the rebuilt tables take the names back.
    TRY(c.exec("PRAGMA legacy_alter_table = ON"));
    auto body = [&]() -> Result<> {
        TRY(c.exec("ALTER TABLE operations RENAME TO operations_v4"));
        TRY(c.exec("ALTER TABLE revisions RENAME TO revisions_v4"));
        TRY(c.exec("ALTER TABLE documents RENAME TO documents_v4"));
        TRY(c.exec(documents_table_sql));
        TRY(c.exec(revisions_v5_sql));
        TRY(c.exec(operations_table_sql));
        TRY(c.exec("INSERT INTO documents (id, project_id, kind, logical_key, schema_version, head_revision_number, "
                   "head_revision_id) SELECT id, project_id, kind, '', schema_version, head_revision_number, "
                   "head_revision_id FROM documents_v4"));
        TRY(c.exec("INSERT INTO revisions (id, document_id, revision_number, parent_revision_id, snapshot_json, "
                   "content_hash, request_hash, committed_at) SELECT id, document_id, revision_number, "
                   "parent_revision_id, snapshot_json, content_hash, request_hash, committed_at FROM revisions_v4"));
        TRY(c.exec("INSERT INTO operations (id, document_id, revision_id, operation_index, base_revision_number, "
                   "group_id, actor_id, actor_kind, device_id, undo_of, payload_json, client_created_at, "
                   "committed_at) SELECT id, document_id, revision_id, operation_index, base_revision_number, "
                   "group_id, actor_id, actor_kind, device_id, undo_of, payload_json, client_created_at, "
                   "committed_at FROM operations_v4"));
        TRY(c.exec("DROP TABLE operations_v4"));
        TRY(c.exec("DROP TABLE revisions_v4"));
        return c.exec("DROP TABLE documents_v4");
    };
    auto out = body();
    (void)c.exec("PRAGMA legacy_alter_table = OFF");
    return out;
}

Result<> migrate_v19_operation_checkpoints(const Connection& c) {
    TRY(add_column_if_missing(c, "revisions", "snapshot_kind", "TEXT NOT NULL DEFAULT 'full'"));
    return add_column_if_missing(c, "revisions", "state_patch_json", "TEXT NOT NULL DEFAULT '[]'");
}

Result<> ensure_prompt_asset_columns(const Connection& c) {
    auto exists = table_exists(c, "prompt_assets");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    TRY(add_column_if_missing(c, "prompt_assets", "source_task_id", "TEXT"));
    return add_column_if_missing(c, "prompt_assets", "source_media_id", "TEXT");
}

Result<> ensure_asset_library_placement_columns(const Connection& c) {
    auto exists = table_exists(c, "asset_library_placements");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return {};
    return add_column_if_missing(c, "asset_library_placements", "display_name", "TEXT");
}

Result<> migrate_body(const Connection& c) {
    TRY(c.exec(schema_migrations_sql));
    auto version = stored_version(c);
    if (!version) return std::unexpected(version.error());
    const std::int64_t v = *version;
    if (v > current_version) return {};
    // Rebuilt tables are copied in any order; their references are checked
    // once, at commit.
    TRY(c.exec("PRAGMA defer_foreign_keys = ON"));

    if (v == 1) TRY(migrate_v1_columns(c));
    if (v == 8) TRY(migrate_v9_asset_library_system_keys(c));
    if (v == 11) TRY(migrate_v12_project_sync_heads(c));
    if (v >= 1 && v <= 13) TRY(c.exec("DROP TABLE IF EXISTS project_sync_materializations"));
    if (v >= 1 && v <= 14) TRY(migrate_v15_project_sync_server_origin(c));
    if (v >= 1 && v <= 16) TRY(migrate_v17_detached_sync_deletions(c));
    if (v >= 1 && v <= 3) TRY(migrate_v4_project_ownership(c));
    if (v == current_version) {
        for (const auto& [table, column] : asserted_columns) TRY(require_column(c, table, column));
    }

    TRY(migrate_assets_to_project_scoped_key(c));
    TRY(migrate_v7_structured_locations(c));
    TRY(reject_duplicate_keys(c));
    for (std::string_view trigger : replaced_triggers) {
        // Names are constants of this module.
        TRY(c.exec("DROP TRIGGER IF EXISTS " + std::string(trigger)));
    }
    TRY(migrate_v5_document_logical_keys(c));
    if (v >= 1 && v <= 18) {
        auto revisions = table_exists(c, "revisions");
        if (!revisions) return std::unexpected(revisions.error());
        if (*revisions) TRY(migrate_v19_operation_checkpoints(c));
    }
    TRY(c.exec(assets_table_sql));
    TRY(c.exec(asset_library_sql));
    TRY(ensure_prompt_asset_columns(c));
    TRY(ensure_asset_library_placement_columns(c));
    TRY(c.exec(media_catalog_sql));
    TRY(c.exec(catalog_tables_sql));
    TRY(c.exec(documents_table_sql));
    TRY(c.exec(revisions_table_sql));
    TRY(c.exec(operations_table_sql));
    TRY(c.exec(document_tables_sql));
    TRY(c.exec(triggers_sql));
    TRY(c.exec(sync_tables_sql));
    TRY(c.exec(sync_deletions_table_sql));
    TRY(c.exec(sync_indexes_and_cache_sql));
    TRY(current_state::backfill_missing_current_states(c));
    if (v != current_version) {
        TRY(c.execute("INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)", current_version,
                      sqlite::now_text()));
    }
    return {};
}

}  // namespace

Result<std::int64_t> stored_version(const Connection& connection) {
    return connection.query_int64("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
}

Result<bool> table_exists(const Connection& connection, std::string_view table) {
    auto n = connection.query_int64("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1)",
                                    table);
    if (!n) return std::unexpected(n.error());
    return *n != 0;
}

Result<bool> has_column(const Connection& connection, std::string_view table, std::string_view column) {
    auto stmt = connection.prepare("SELECT name FROM pragma_table_info(?1)");
    if (!stmt) return std::unexpected(stmt.error());
    TRY(stmt->bind_all(table));
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return false;
        if (stmt->text(0) == column) return true;
    }
}

bool relative_inside(const std::filesystem::path& root, const std::filesystem::path& locator,
                     std::string& remainder) {
    auto l = locator.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;  // a trailing separator
        if (l == locator.end() || part != *l) return false;
        ++l;
    }
    remainder.clear();
    for (; l != locator.end(); ++l) {
        if (l->empty()) continue;
        if (!remainder.empty()) remainder += '/';
        remainder += l->string();
    }
    return !remainder.empty();
}

Result<> backup_before_migration(const Connection& connection, const std::filesystem::path& database_path) {
    auto versioned = table_exists(connection, "schema_migrations");
    if (!versioned) return std::unexpected(versioned.error());
    if (!*versioned) return {};
    auto version = stored_version(connection);
    if (!version) return std::unexpected(version.error());
    if (*version < 1 || *version > 17) return {};
    std::string name = database_path.filename().string();
    if (name.empty() || !valid_utf8(name)) name = "projects.sqlite3";
    auto backup = database_path.parent_path() / (name + ".pre-v" + std::to_string(*version) + ".bak");
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(backup, ec))) return {};
    return connection.execute("VACUUM INTO ?1", utils::lossy_utf8(backup.string()));
}

Result<> migrate(const Connection& connection) {
    return sqlite::in_transaction(connection, "BEGIN DEFERRED", [&] { return migrate_body(connection); });
}

Result<> validate_schema(const Connection& c) {
    constexpr std::array<std::string_view, 19> tables = {
        "asset_library_folders", "asset_library_placements", "asset_locations", "assets",
        "canvas_adoption_markers", "document_snapshots", "document_current_states", "documents",
        "legacy_imports", "operations", "project_locations", "project_path_bindings",
        "project_sync_heads", "project_sync_outbox", "project_sync_state", "team_workspace_cache",
        "projects", "revisions", "schema_migrations"};
    for (auto table : tables) {
        auto exists = table_exists(c, table);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) return std::unexpected(repository_error::Integrity{"required table " + std::string(table) + " is missing"});
    }
    constexpr std::array<std::pair<std::string_view, std::string_view>, 7> columns = {{
        {"revisions", "request_hash"},
        {"revisions", "snapshot_kind"},
        {"revisions", "state_patch_json"},
        {"operations", "operation_index"},
        {"asset_locations", "project_id"},
        {"documents", "logical_key"},
        {"document_snapshots", "request_hash"},
    }};
    for (const auto& [table, column] : columns) {
        auto has = has_column(c, table, column);
        if (!has) return std::unexpected(has.error());
        if (!*has) {
            return std::unexpected(repository_error::Integrity{"required column " + std::string(table) + "." +
                                                               std::string(column) + " is missing"});
        }
    }
    auto keyed = assets_key_includes_project(c);
    if (!keyed) return std::unexpected(keyed.error());
    if (!*keyed) return std::unexpected(repository_error::Integrity{"assets must be keyed by (id, project_id)"});
    std::vector<std::pair<std::string_view, std::string_view>> objects = {
        {"index", "documents_project_kind_key"}, {"index", "operations_revision_index"}};
    for (std::size_t i = 0; i < 14; ++i) objects.emplace_back("trigger", replaced_triggers[i]);
    for (const auto& [type, name] : objects) {
        auto n = c.query_int64("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type=?1 AND name=?2)", type, name);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) {
            return std::unexpected(repository_error::Integrity{"required " + std::string(type) + " " +
                                                               std::string(name) + " is missing"});
        }
    }
    return {};
}

}  // namespace tavik::state::local_project_repository::schema

#undef TRY
