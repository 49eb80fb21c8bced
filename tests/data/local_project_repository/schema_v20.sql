CREATE UNIQUE INDEX asset_library_child_folder_name
    ON asset_library_folders(project_id, parent_id, lower(name)) WHERE parent_id IS NOT NULL;
CREATE TABLE asset_library_folders (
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
CREATE TABLE asset_library_placements (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    asset_id TEXT NOT NULL,
    folder_id TEXT NOT NULL,
    display_name TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (project_id, asset_id),
    FOREIGN KEY (folder_id, project_id) REFERENCES asset_library_folders(id, project_id)
);
CREATE UNIQUE INDEX asset_library_root_folder_name
    ON asset_library_folders(project_id, lower(name)) WHERE parent_id IS NULL;
CREATE UNIQUE INDEX asset_library_system_key
    ON asset_library_folders(project_id, system_key) WHERE system_key IS NOT NULL;
CREATE TABLE asset_locations (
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
CREATE TABLE assets (
    id TEXT NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    metadata_json TEXT NOT NULL,
    PRIMARY KEY (id, project_id)
);
CREATE TABLE canvas_adoption_markers (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    canvas_document_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    adopted_at TEXT NOT NULL
);
CREATE TABLE document_current_states (
    document_id TEXT PRIMARY KEY NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_number INTEGER NOT NULL,
    state_json TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE document_snapshots (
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
CREATE TRIGGER document_snapshots_direct_delete_guard
BEFORE DELETE ON document_snapshots
WHEN EXISTS (SELECT 1 FROM revisions WHERE document_id = OLD.document_id
               AND revision_number = OLD.revision_number)
BEGIN SELECT RAISE(ABORT, 'document snapshots cannot be deleted directly'); END;
CREATE INDEX document_snapshots_document_revision
    ON document_snapshots(document_id, revision_number);
CREATE TRIGGER document_snapshots_immutable_update
BEFORE UPDATE ON document_snapshots
BEGIN SELECT RAISE(ABORT, 'document snapshots are immutable'); END;
CREATE TABLE documents (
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
CREATE TRIGGER documents_logical_key_invariant_insert
BEFORE INSERT ON documents
WHEN (NEW.kind = 'canvas-workspace' AND length(trim(NEW.logical_key)) = 0)
  OR (NEW.kind <> 'canvas-workspace' AND NEW.logical_key <> '')
BEGIN SELECT RAISE(ABORT, 'invalid document logical key'); END;
CREATE TRIGGER documents_logical_key_invariant_update
BEFORE UPDATE OF kind, logical_key ON documents
WHEN (NEW.kind = 'canvas-workspace' AND length(trim(NEW.logical_key)) = 0)
  OR (NEW.kind <> 'canvas-workspace' AND NEW.logical_key <> '')
BEGIN SELECT RAISE(ABORT, 'invalid document logical key'); END;
CREATE UNIQUE INDEX documents_project_kind_key ON documents(project_id, kind, logical_key);
CREATE TABLE legacy_imports (
    import_key TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL UNIQUE REFERENCES projects(id) ON DELETE CASCADE,
    request_hash TEXT NOT NULL,
    source_path TEXT NOT NULL,
    source_hash TEXT NOT NULL,
    sidecar_hash TEXT,
    imported_at TEXT NOT NULL
);
CREATE TABLE media_catalog_state (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    catalog_revision INTEGER NOT NULL DEFAULT 0,
    adopted_digest TEXT,
    updated_at TEXT NOT NULL
);
CREATE TABLE media_files (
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
CREATE INDEX media_files_content_key ON media_files(project_id, content_key);
CREATE INDEX media_files_file_key ON media_files(project_id, file_key);
CREATE UNIQUE INDEX media_files_path ON media_files(project_id, volume_id, relative_path);
CREATE INDEX media_files_path_fold ON media_files(project_id, volume_id, path_fold);
CREATE TABLE media_volume_mounts (
    portable_key TEXT PRIMARY KEY NOT NULL,
    mount_path TEXT NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('online', 'offline', 'unknown')),
    mapped_by_user INTEGER NOT NULL DEFAULT 0,
    probed_at TEXT,
    last_online_at TEXT
);
CREATE TABLE media_volumes (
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
CREATE UNIQUE INDEX media_volumes_portable_key ON media_volumes(project_id, portable_key);
CREATE TABLE operations (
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
CREATE INDEX operations_document_revision ON operations(document_id, revision_id);
CREATE UNIQUE INDEX operations_revision_index ON operations(revision_id, operation_index);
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
CREATE TABLE project_locations (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    last_seen_at TEXT NOT NULL,
    PRIMARY KEY (project_id, kind)
);
CREATE TABLE project_path_bindings (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    binding_key TEXT NOT NULL,
    locator TEXT NOT NULL,
    kind TEXT NOT NULL,
    PRIMARY KEY (project_id, binding_key)
);
CREATE TABLE project_sync_deletions (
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
CREATE INDEX project_sync_deletions_account_status
    ON project_sync_deletions(account_id, status, created_at, deletion_id);
CREATE TABLE project_sync_heads (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    remote_revision_number INTEGER NOT NULL,
    local_revision_number INTEGER NOT NULL,
    content_hash TEXT NOT NULL,
    server_origin TEXT NOT NULL,
    acknowledged_at TEXT NOT NULL,
    PRIMARY KEY (project_id, document_id)
);
CREATE TABLE project_sync_materializations (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    local_revision_number INTEGER NOT NULL,
    remote_revision_number INTEGER NOT NULL,
    account_id TEXT NOT NULL CHECK (length(trim(account_id)) > 0),
    server_origin TEXT NOT NULL CHECK (length(trim(server_origin)) > 0),
    content_hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE project_sync_outbox (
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
CREATE INDEX project_sync_outbox_account_status
    ON project_sync_outbox(account_id, status, created_at, intent_id);
CREATE TABLE project_sync_state (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    mode TEXT NOT NULL CHECK (mode IN ('local-only', 'synced')),
    account_id TEXT,
    server_origin TEXT,
    updated_at TEXT NOT NULL,
    CHECK ((mode = 'local-only' AND account_id IS NULL)
           OR (mode = 'synced' AND length(trim(account_id)) > 0 AND length(trim(server_origin)) > 0))
);
CREATE TABLE projects (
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
CREATE TABLE prompt_assets (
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
CREATE TABLE revisions (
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
CREATE TRIGGER revisions_direct_delete_guard
BEFORE DELETE ON revisions
WHEN EXISTS (SELECT 1 FROM documents WHERE id = OLD.document_id)
BEGIN SELECT RAISE(ABORT, 'document revisions cannot be deleted directly'); END;
CREATE TRIGGER revisions_immutable_update
BEFORE UPDATE ON revisions
BEGIN SELECT RAISE(ABORT, 'document revisions are immutable'); END;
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
CREATE TRIGGER revisions_valid_snapshot_kind_insert
BEFORE INSERT ON revisions
WHEN NEW.snapshot_kind NOT IN ('full', 'operation')
BEGIN SELECT RAISE(ABORT, 'invalid revision snapshot kind'); END;
CREATE TRIGGER revisions_valid_snapshot_kind_update
BEFORE UPDATE OF snapshot_kind ON revisions
WHEN NEW.snapshot_kind NOT IN ('full', 'operation')
BEGIN SELECT RAISE(ABORT, 'invalid revision snapshot kind'); END;
CREATE TABLE schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL
);
CREATE TABLE team_workspace_cache (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    account_id TEXT NOT NULL CHECK (length(trim(account_id)) > 0),
    owner_team_id TEXT NOT NULL CHECK (length(trim(owner_team_id)) > 0),
    server_origin TEXT NOT NULL CHECK (length(trim(server_origin)) > 0),
    collection_json TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    PRIMARY KEY (project_id, account_id, owner_team_id, server_origin)
);
