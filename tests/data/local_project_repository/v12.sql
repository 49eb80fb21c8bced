-- A catalogue of schema version 12, written by hand: Project Sync before
-- server origins, with its first materialisation table and a queued intent.
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (12, '2024-06-01T00:00:00+00:00');
CREATE TABLE projects (
    id TEXT PRIMARY KEY NOT NULL, display_name TEXT NOT NULL, created_at TEXT NOT NULL,
    modified_at TEXT NOT NULL, last_opened_at TEXT,
    ownership_kind TEXT NOT NULL DEFAULT 'unknown', owner_team_id TEXT);
CREATE TABLE documents (
    id TEXT PRIMARY KEY NOT NULL, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    kind TEXT NOT NULL, logical_key TEXT NOT NULL DEFAULT '', schema_version INTEGER NOT NULL,
    head_revision_number INTEGER NOT NULL DEFAULT 0, head_revision_id TEXT,
    UNIQUE (project_id, kind, logical_key));
CREATE TABLE revisions (
    id TEXT PRIMARY KEY NOT NULL, document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_number INTEGER NOT NULL, parent_revision_id TEXT REFERENCES revisions(id),
    snapshot_json TEXT NOT NULL, content_hash TEXT NOT NULL, request_hash TEXT NOT NULL,
    committed_at TEXT NOT NULL, UNIQUE (document_id, revision_number));
CREATE TABLE project_sync_state (
    project_id TEXT PRIMARY KEY NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    mode TEXT NOT NULL, account_id TEXT, updated_at TEXT NOT NULL);
CREATE TABLE project_sync_heads (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    remote_revision_number INTEGER NOT NULL, local_revision_number INTEGER NOT NULL DEFAULT 0,
    content_hash TEXT NOT NULL DEFAULT '', acknowledged_at TEXT NOT NULL, PRIMARY KEY (project_id, document_id));
CREATE TABLE project_sync_outbox (
    intent_id TEXT PRIMARY KEY NOT NULL, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    commit_id TEXT NOT NULL UNIQUE REFERENCES revisions(id) ON DELETE CASCADE,
    local_revision_number INTEGER NOT NULL, account_id TEXT NOT NULL, payload_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending', attempt_count INTEGER NOT NULL DEFAULT 0, last_error TEXT,
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE project_sync_materializations (
    project_id TEXT PRIMARY KEY NOT NULL, document_id TEXT NOT NULL, payload_json TEXT NOT NULL);

INSERT INTO projects VALUES ('11111111-1111-4111-8111-111111111111', 'Synced', '2024-01-01T00:00:00+00:00',
    '2024-01-01T00:00:00+00:00', NULL, 'personal', NULL);
INSERT INTO documents VALUES ('22222222-2222-4222-8222-222222222222', '11111111-1111-4111-8111-111111111111',
    'timeline', '', 3, 0, '33333333-3333-4333-8333-333333333333');
INSERT INTO revisions VALUES ('33333333-3333-4333-8333-333333333333', '22222222-2222-4222-8222-222222222222', 0,
    NULL, '{"tracks":[]}', 'hash-0', 'request-0', '2024-01-01T00:00:00+00:00');
INSERT INTO project_sync_state VALUES ('11111111-1111-4111-8111-111111111111', 'synced', 'account-1',
    '2024-01-01T00:00:00+00:00');
INSERT INTO project_sync_outbox VALUES ('77777777-7777-4777-8777-777777777777', '11111111-1111-4111-8111-111111111111',
    '22222222-2222-4222-8222-222222222222', '33333333-3333-4333-8333-333333333333', 0, 'account-1', '{}',
    'pending', 0, NULL, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO project_sync_materializations VALUES ('11111111-1111-4111-8111-111111111111',
    '22222222-2222-4222-8222-222222222222', '{}');
