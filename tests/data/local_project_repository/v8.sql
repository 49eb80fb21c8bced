-- A catalogue of schema version 8, written by hand: the personal asset
-- library before its folders had system keys.
CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
INSERT INTO schema_migrations VALUES (1, '2024-01-01T00:00:00+00:00'), (8, '2024-03-01T00:00:00+00:00');
CREATE TABLE projects (
    id TEXT PRIMARY KEY NOT NULL, display_name TEXT NOT NULL, created_at TEXT NOT NULL,
    modified_at TEXT NOT NULL, last_opened_at TEXT,
    ownership_kind TEXT NOT NULL DEFAULT 'unknown', owner_team_id TEXT);
CREATE TABLE asset_library_folders (
    id TEXT NOT NULL, project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, parent_id TEXT,
    name TEXT NOT NULL COLLATE NOCASE, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
    PRIMARY KEY (id, project_id), FOREIGN KEY (parent_id, project_id) REFERENCES asset_library_folders(id, project_id));
CREATE TABLE asset_library_placements (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, asset_id TEXT NOT NULL,
    folder_id TEXT NOT NULL, updated_at TEXT NOT NULL, PRIMARY KEY (project_id, asset_id),
    FOREIGN KEY (folder_id, project_id) REFERENCES asset_library_folders(id, project_id));

INSERT INTO projects VALUES ('11111111-1111-4111-8111-111111111111', 'Library', '2024-01-01T00:00:00+00:00',
    '2024-01-01T00:00:00+00:00', NULL, 'personal', NULL);
INSERT INTO asset_library_folders VALUES
    ('f-locations', '11111111-1111-4111-8111-111111111111', NULL, 'Locations', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
    ('f-environments', '11111111-1111-4111-8111-111111111111', NULL, 'Environments', '2024-02-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00'),
    ('f-prompts', '11111111-1111-4111-8111-111111111111', NULL, 'prompts', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
    ('f-keyframes', '11111111-1111-4111-8111-111111111111', NULL, 'keyframes', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00'),
    ('f-visual', '11111111-1111-4111-8111-111111111111', NULL, 'visual references', '2024-03-01T00:00:00+00:00', '2024-03-01T00:00:00+00:00'),
    ('f-props-child', '11111111-1111-4111-8111-111111111111', 'f-prompts', 'props', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO asset_library_placements VALUES ('11111111-1111-4111-8111-111111111111', 'asset-1', 'f-prompts',
    '2024-01-01T00:00:00+00:00');
