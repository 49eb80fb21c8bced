-- A catalogue of schema version 1, written by hand: assets keyed by id
-- alone, locations without a project, operations without their order and
-- revisions without request hashes.
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (1, '2024-01-01T00:00:00+00:00');
CREATE TABLE projects (
    id TEXT PRIMARY KEY NOT NULL, display_name TEXT NOT NULL, created_at TEXT NOT NULL,
    modified_at TEXT NOT NULL, last_opened_at TEXT);
CREATE TABLE project_locations (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, kind TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE, last_seen_at TEXT NOT NULL, PRIMARY KEY (project_id, kind));
CREATE TABLE documents (
    id TEXT PRIMARY KEY NOT NULL, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    kind TEXT NOT NULL, schema_version INTEGER NOT NULL, head_revision_number INTEGER NOT NULL DEFAULT 0,
    head_revision_id TEXT, UNIQUE (project_id, kind));
CREATE TABLE revisions (
    id TEXT PRIMARY KEY NOT NULL, document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_number INTEGER NOT NULL, parent_revision_id TEXT REFERENCES revisions(id),
    snapshot_json TEXT NOT NULL, content_hash TEXT NOT NULL, committed_at TEXT NOT NULL,
    UNIQUE (document_id, revision_number));
CREATE TABLE operations (
    id TEXT PRIMARY KEY NOT NULL, document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    revision_id TEXT NOT NULL REFERENCES revisions(id) ON DELETE CASCADE, base_revision_number INTEGER NOT NULL,
    group_id TEXT, actor_id TEXT NOT NULL, actor_kind TEXT NOT NULL, device_id TEXT NOT NULL,
    undo_of TEXT REFERENCES operations(id), payload_json TEXT NOT NULL, client_created_at TEXT NOT NULL,
    committed_at TEXT NOT NULL);
CREATE TABLE assets (
    id TEXT PRIMARY KEY NOT NULL, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    metadata_json TEXT NOT NULL);
CREATE TABLE asset_locations (
    asset_id TEXT NOT NULL REFERENCES assets(id) ON DELETE CASCADE, locator TEXT NOT NULL, kind TEXT NOT NULL,
    availability TEXT NOT NULL, last_seen_at TEXT, PRIMARY KEY (asset_id, locator));

INSERT INTO projects VALUES ('11111111-1111-4111-8111-111111111111', 'Old film',
    '2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00+00:00', NULL);
INSERT INTO project_locations VALUES ('11111111-1111-4111-8111-111111111111', 'workspace', '/media/old-film',
    '2024-01-02T00:00:00+00:00');
INSERT INTO documents VALUES ('22222222-2222-4222-8222-222222222222', '11111111-1111-4111-8111-111111111111',
    'timeline', 3, 1, '44444444-4444-4444-8444-444444444444');
INSERT INTO revisions VALUES
    ('33333333-3333-4333-8333-333333333333', '22222222-2222-4222-8222-222222222222', 0, NULL,
     '{"tracks":[]}', 'hash-0', '2024-01-01T00:00:00+00:00'),
    ('44444444-4444-4444-8444-444444444444', '22222222-2222-4222-8222-222222222222', 1,
     '33333333-3333-4333-8333-333333333333', '{"tracks":[1]}', 'hash-1', '2024-01-02T00:00:00+00:00');
-- Two operations of one revision committed at the same instant are ordered
-- by id; the third came later.
INSERT INTO operations VALUES
    ('cccccccc-0000-4000-8000-000000000003', '22222222-2222-4222-8222-222222222222',
     '44444444-4444-4444-8444-444444444444', 0, NULL, 'user', 'user', 'device', NULL, '{}',
     '2024-01-02T00:00:00+00:00', '2024-01-02T00:00:05+00:00'),
    ('bbbbbbbb-0000-4000-8000-000000000002', '22222222-2222-4222-8222-222222222222',
     '44444444-4444-4444-8444-444444444444', 0, NULL, 'user', 'user', 'device', NULL, '{}',
     '2024-01-02T00:00:00+00:00', '2024-01-02T00:00:00+00:00'),
    ('aaaaaaaa-0000-4000-8000-000000000001', '22222222-2222-4222-8222-222222222222',
     '44444444-4444-4444-8444-444444444444', 0, NULL, 'user', 'user', 'device', NULL, '{}',
     '2024-01-02T00:00:00+00:00', '2024-01-02T00:00:00+00:00');
INSERT INTO assets VALUES ('55555555-5555-4555-8555-555555555555', '11111111-1111-4111-8111-111111111111',
    '{"name":"clip"}');
INSERT INTO asset_locations VALUES
    ('55555555-5555-4555-8555-555555555555', '/media/old-film/media/clip.mov', 'filesystem', 'available', NULL),
    -- an asset that no longer exists: nothing to carry it to
    ('66666666-6666-4666-8666-666666666666', '/media/gone.mov', 'filesystem', 'missing', NULL);
