// Schema version 20 and the migrations into it, checked from outside with
// the sqlite3 program: the created objects against a committed dump, the
// engine's own integrity checks after every migration, and hand-written
// catalogues of older versions.

#include "state/local_project_repository/schema.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "state/local_project_repository/mod.hpp"
#include "support/scratch_dir.hpp"
#include "support/sqlite_cli.hpp"

namespace tavik::state::local_project_repository {
namespace {

namespace fs = std::filesystem;
using tavik::test::sqlite_cli;

const fs::path fixtures = fs::path(TAVIK_TEST_DATA_DIR) / "local_project_repository";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string open_outcome(const fs::path& dir) {
    auto repo = initialize_sqlite(dir);
    return repo ? "ok" : repo.error().to_string();
}

// The engine's checks after a migration: both come back clean.
void expect_sound(const fs::path& db) {
    EXPECT_EQ(sqlite_cli(db, "PRAGMA integrity_check;").value_or("failed"), "ok\n");
    EXPECT_EQ(sqlite_cli(db, "PRAGMA foreign_key_check;").value_or("failed"), "");
}

std::string query(const fs::path& db, const std::string& sql) { return sqlite_cli(db, sql).value_or("<sqlite3 failed>"); }

TEST(RepositorySchema, FreshDatabaseMatchesTheCommittedSchema) {
    tavik::test::ScratchDir scratch("repo-schema");
    ASSERT_EQ(open_outcome(scratch.path()), "ok");
    const auto db = scratch.path() / "projects.sqlite3";
    // Every object's definition, by name (triggers are created anew at each
    // opening, so their place in the schema table moves).
    EXPECT_EQ(query(db, "SELECT sql || ';' FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY name;"),
              read_file(fixtures / "schema_v20.sql"));
    EXPECT_EQ(query(db, "SELECT version FROM schema_migrations;"), "20\n");
    EXPECT_EQ(query(db, "PRAGMA journal_mode;"), "wal\n");
    expect_sound(db);
    // No backup of a new database.
    EXPECT_FALSE(fs::exists(scratch.path() / "projects.sqlite3.pre-v0.bak"));
    // Opening again installs the same definitions (the triggers anew) and
    // adds no version row.
    const std::string objects = "SELECT type, name, sql FROM sqlite_schema ORDER BY name;";
    const auto before = query(db, objects);
    ASSERT_EQ(open_outcome(scratch.path()), "ok");
    EXPECT_EQ(query(db, objects), before);
    EXPECT_EQ(query(db, "SELECT count(*) FROM schema_migrations;"), "1\n");
}

TEST(RepositorySchema, RulesTheEngineEnforces) {
    tavik::test::ScratchDir scratch("repo-rules");
    ASSERT_EQ(open_outcome(scratch.path()), "ok");
    const auto db = scratch.path() / "projects.sqlite3";
    const std::string p = "'11111111-1111-4111-8111-111111111111'";
    const std::string d = "'22222222-2222-4222-8222-222222222222'";
    const std::string seed =
        "PRAGMA foreign_keys=ON; INSERT INTO projects (id, display_name, created_at, modified_at) VALUES (" + p +
        ", 'P', 't', 't'); INSERT INTO documents (id, project_id, kind, schema_version) VALUES (" + d + ", " + p +
        ", 'timeline', 1); INSERT INTO revisions (id, document_id, revision_number, snapshot_json, content_hash, "
        "request_hash, committed_at) VALUES ('r0', " + d + ", 0, '{}', 'h', 'q', 't'); "
        "INSERT INTO document_snapshots VALUES ('s0', " + d + ", 0, 'named', 'user', 't', 'q');";
    ASSERT_EQ(query(db, seed), "");
    const struct {
        std::string sql;
        std::string error;  // the engine's message, empty when accepted
    } rows[] = {
        {"INSERT INTO projects (id, display_name, created_at, modified_at, ownership_kind, owner_team_id) "
         "VALUES ('p2', 'P', 't', 't', 'team', '   ');",
         "invalid project ownership"},
        {"INSERT INTO projects (id, display_name, created_at, modified_at, ownership_kind, owner_team_id) "
         "VALUES ('p2', 'P', 't', 't', 'personal', 'team-1');",
         "invalid project ownership"},
        {"INSERT INTO documents (id, project_id, kind, schema_version) VALUES ('d2', " + p + ", 'timeline', 1);",
         "UNIQUE constraint failed: documents.project_id, documents.kind, documents.logical_key"},
        {"INSERT INTO documents (id, project_id, kind, logical_key, schema_version) VALUES ('d2', " + p +
             ", 'canvas-workspace', 'a', 1), ('d3', " + p + ", 'canvas-workspace', 'b', 1);",
         ""},
        {"INSERT INTO documents (id, project_id, kind, logical_key, schema_version) VALUES ('d4', " + p +
             ", 'canvas-workspace', '', 1);",
         "invalid document logical key"},
        {"UPDATE revisions SET committed_at = 'u';", "document revisions are immutable"},
        {"DELETE FROM revisions;", "document revisions cannot be deleted directly"},
        {"DELETE FROM document_snapshots;", "document snapshots cannot be deleted directly"},
        {"UPDATE documents SET head_revision_id = 'r0', head_revision_number = 1 WHERE id = " + d + ";",
         "document head revision belongs to another document"},
        {"INSERT INTO asset_library_folders (id, project_id, name, created_at, updated_at) VALUES "
         "('f1', " + p + ", 'Props', 't', 't'), ('f2', " + p + ", 'props', 't', 't');",
         "UNIQUE constraint failed: index 'asset_library_root_folder_name'"},
        {"INSERT INTO project_sync_deletions (deletion_id, project_id, document_id, document_kind, logical_key, "
         "expected_remote_revision, account_id, server_origin, status, created_at, updated_at) VALUES ('x', " + p +
             ", 'd', 'canvas-workspace', 'k', 1, 'acct', 'https://s', 'detached', 't', 't');",
         "CHECK constraint failed: (status = 'detached' AND account_id = '')\n"
         "           OR (status <> 'detached' AND length(trim(account_id)) > 0 AND length(trim(server_origin)) > 0)"},
    };
    for (const auto& row : rows) {
        auto out = query(db, "PRAGMA foreign_keys=ON; " + row.sql);
        if (row.error.empty()) {
            EXPECT_EQ(out, "") << row.sql;
        } else {
            EXPECT_NE(out.find(row.error), std::string::npos) << row.sql << "\n" << out;
        }
    }
    // Deleting the project takes its documents and their history along,
    // while the user's mapping of a drive stays.
    ASSERT_EQ(query(db, "INSERT INTO media_volume_mounts (portable_key, mount_path, state) VALUES ('uuid-1', '/mnt', 'online');"), "");
    EXPECT_EQ(query(db, "PRAGMA foreign_keys=ON; DELETE FROM projects; SELECT (SELECT count(*) FROM documents) + "
                        "(SELECT count(*) FROM revisions) + (SELECT count(*) FROM document_snapshots), "
                        "(SELECT count(*) FROM media_volume_mounts);"),
              "0|1\n");
}

struct Fixture {
    fs::path dir;
    fs::path db;
};

Fixture from_script(const tavik::test::ScratchDir& scratch, const char* script) {
    Fixture f{scratch.path() / "data", scratch.path() / "data" / "projects.sqlite3"};
    fs::create_directories(f.dir);
    fs::permissions(f.dir, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(tavik::test::sqlite_cli_script(f.db, fixtures / script));
    return f;
}

TEST(RepositoryMigration, Version1) {
    tavik::test::ScratchDir scratch("repo-v1");
    auto f = from_script(scratch, "v1.sql");
    ASSERT_EQ(open_outcome(f.dir), "ok");
    expect_sound(f.db);
    EXPECT_TRUE(fs::exists(f.dir / "projects.sqlite3.pre-v1.bak"));
    EXPECT_EQ(query(f.db, "SELECT max(version) FROM schema_migrations;"), "20\n");
    // Operations of one instant are ordered by id.
    EXPECT_EQ(query(f.db, "SELECT substr(id, 1, 1), operation_index FROM operations ORDER BY operation_index;"),
              "a|0\nb|1\nc|2\n");
    EXPECT_EQ(query(f.db, "SELECT request_hash FROM revisions WHERE revision_number = 1;"),
              "legacy:44444444-4444-4444-8444-444444444444:hash-1\n");
    // Re-keyed assets keep their location; the orphan is dropped.
    EXPECT_EQ(query(f.db, "SELECT asset_id, project_id, locator FROM asset_locations;"),
              "55555555-5555-4555-8555-555555555555|11111111-1111-4111-8111-111111111111|"
              "/media/old-film/media/clip.mov\n");
    EXPECT_EQ(query(f.db, "SELECT ownership_kind, logical_key, snapshot_kind, state_patch_json FROM projects, "
                          "documents, revisions WHERE revision_number = 1;"),
              "unknown||full|[]\n");
    // The backfill gave the document its current state at the head.
    EXPECT_EQ(query(f.db, "SELECT revision_number, state_json, content_hash FROM document_current_states;"),
              "1|{\"tracks\":[1]}|hash-1\n");
}

TEST(RepositoryMigration, Version8SystemKeys) {
    tavik::test::ScratchDir scratch("repo-v8");
    auto f = from_script(scratch, "v8.sql");
    ASSERT_EQ(open_outcome(f.dir), "ok");
    expect_sound(f.db);
    EXPECT_TRUE(fs::exists(f.dir / "projects.sqlite3.pre-v8.bak"));
    EXPECT_EQ(query(f.db, "SELECT id, name, coalesce(system_key, '-') FROM asset_library_folders ORDER BY id;"),
              "f-environments|Environments|locations\n"
              "f-keyframes|keyframes|-\n"
              "f-locations|Locations|-\n"
              "f-prompts|Prompts|prompts\n"
              "f-props-child|props|-\n"
              "f-visual|Shot Inputs|keyframes\n");
    EXPECT_EQ(query(f.db, "SELECT coalesce(display_name, '-') FROM asset_library_placements;"), "-\n");
}

TEST(RepositoryMigration, Version12SyncOrigins) {
    tavik::test::ScratchDir scratch("repo-v12");
    auto f = from_script(scratch, "v12.sql");
    // An existing backup of that version is never overwritten.
    { std::ofstream(f.dir / "projects.sqlite3.pre-v12.bak") << "earlier backup"; }
    ASSERT_EQ(open_outcome(f.dir), "ok");
    expect_sound(f.db);
    EXPECT_EQ(read_file(f.dir / "projects.sqlite3.pre-v12.bak"), "earlier backup");
    EXPECT_EQ(query(f.db, "SELECT status, last_error, server_origin FROM project_sync_outbox;"),
              "failed|server-rebind-required|\n");
    EXPECT_EQ(query(f.db, "SELECT count(*) FROM project_sync_materializations;"), "0\n");
    EXPECT_EQ(query(f.db, "SELECT count(*) FROM pragma_table_info('project_sync_materializations') "
                          "WHERE name IN ('remote_revision_number', 'server_origin');"),
              "2\n");
    EXPECT_EQ(query(f.db, "SELECT version FROM schema_migrations ORDER BY version;"), "12\n20\n");
}

TEST(RepositoryMigration, BackupOnlyForVersionsUpTo17) {
    for (int version : {17, 19}) {
        tavik::test::ScratchDir scratch("repo-v" + std::to_string(version));
        ASSERT_EQ(open_outcome(scratch.path()), "ok");
        const auto db = scratch.path() / "projects.sqlite3";
        ASSERT_EQ(query(db, "UPDATE schema_migrations SET version = " + std::to_string(version) + ";"), "");
        ASSERT_EQ(open_outcome(scratch.path()), "ok");
        expect_sound(db);
        EXPECT_EQ(fs::exists(scratch.path() / ("projects.sqlite3.pre-v" + std::to_string(version) + ".bak")),
                  version == 17);
        EXPECT_EQ(query(db, "SELECT group_concat(version) FROM schema_migrations;"),
                  std::to_string(version) + ",20\n");
    }
}

TEST(RepositoryMigration, NewerAndDamagedDatabases) {
    tavik::test::ScratchDir scratch("repo-newer");
    const auto db = scratch.path() / "projects.sqlite3";
    ASSERT_EQ(open_outcome(scratch.path()), "ok");
    // A newer version opens unchanged when it passes the validation.
    ASSERT_EQ(query(db, "INSERT INTO schema_migrations VALUES (21, 't'); CREATE TABLE from_the_future (x);"), "");
    const auto before = query(db, ".schema");
    ASSERT_EQ(open_outcome(scratch.path()), "ok");
    EXPECT_EQ(query(db, ".schema"), before);
    // ... and is refused at the first missing object otherwise.
    ASSERT_EQ(query(db, "DROP TRIGGER revisions_immutable_update;"), "");
    EXPECT_EQ(open_outcome(scratch.path()),
              "project repository integrity check failed: required trigger revisions_immutable_update is missing");
    // Version 20 without an asserted column is refused, not altered.
    ASSERT_EQ(query(db, "DELETE FROM schema_migrations WHERE version = 21; DROP TABLE project_sync_outbox; "
                        "CREATE TABLE project_sync_outbox (intent_id TEXT PRIMARY KEY);"),
              "");
    EXPECT_EQ(open_outcome(scratch.path()),
              "project repository integrity check failed: schema v20 is missing project_sync_outbox.server_origin");
    EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'revisions_immutable_update';"), "0\n");
}

TEST(RepositoryMigration, DuplicatesAreRefusedAndNothingChanges) {
    tavik::test::ScratchDir scratch("repo-dup");
    auto f = from_script(scratch, "v1.sql");
    ASSERT_EQ(query(f.db, "DROP TABLE documents; CREATE TABLE documents (id TEXT PRIMARY KEY, project_id TEXT, "
                          "kind TEXT, schema_version INTEGER, head_revision_number INTEGER, head_revision_id TEXT); "
                          "INSERT INTO documents VALUES ('a', 'p', 'timeline', 1, 0, NULL), "
                          "('b', 'p', 'timeline', 1, 0, NULL);"),
              "");
    const auto before = query(f.db, ".schema");
    EXPECT_EQ(open_outcome(f.dir),
              "project repository integrity check failed: cannot migrate duplicate project document kinds");
    EXPECT_EQ(query(f.db, ".schema"), before);
    EXPECT_EQ(query(f.db, "SELECT max(version) FROM schema_migrations;"), "1\n");
}

TEST(RepositoryMigration, LocationsInsideTheWorkspace) {
    std::string rest;
    EXPECT_TRUE(schema::relative_inside("/w/p", "/w/p/media/a.mov", rest));
    EXPECT_EQ(rest, "media/a.mov");
    EXPECT_TRUE(schema::relative_inside("/w/p/", "/w/p/a.mov", rest));
    EXPECT_EQ(rest, "a.mov");
    EXPECT_FALSE(schema::relative_inside("/w/p", "/w/project/a.mov", rest));
    EXPECT_FALSE(schema::relative_inside("/w/p", "/w/p", rest));
}

}  // namespace
}  // namespace tavik::state::local_project_repository
