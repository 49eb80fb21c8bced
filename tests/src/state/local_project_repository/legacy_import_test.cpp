// The import of a converted legacy project: one transaction, idempotent by
// its import key, refusing bad payloads and taken folders with nothing
// written.

#include <cctype>
#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "adoption_fixture.hpp"
#include "support/shell_command.hpp"
#include "utils/hash.hpp"

namespace tavik::state::local_project_repository {
namespace {

using namespace test;

void die(sqlite3_context*, int, sqlite3_value**) { ::raise(SIGKILL); }

const char* const project_text = project_a;
const char* const other_text = project_b;
const std::string timeline_id = timeline_of(project_a);
const std::string canvas_id = canvas_of(project_a);

class LegacyImport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(store_.store().open_error(), ""); }

    LegacyImportRequest request(const std::string& key = "key-1", const std::string& hash = "hash-1") {
        Payload payload;
        LegacyImportRequest r;
        r.import_key = key;
        r.request_hash = hash;
        r.source_path = store_.store().root() / "old" / "Film.tavik";
        r.source_hash = "source-1";
        r.sidecar_hash = "sidecar-1";
        r.project = record(project_id(project_text), "Film");
        r.workspace_path = store_.folder("Film");
        r.documents = payload.documents;
        r.assets = payload.assets;
        r.path_bindings = payload.path_bindings;
        return r;
    }

    std::string sql(const std::string& statements) { return store_.store().sql(statements); }

    AdoptionStore store_{"legacy-import"};
};

TEST_F(LegacyImport, WritesEverythingOnceAndAnswersRetries) {
    auto r = request();
    r.catalog_metadata = ProjectCatalogMetadata{"Film (imported)", json::UtcDateTime(std::chrono::seconds(1'700'000'500))};
    auto first = import_legacy_project(store_.repo(), r);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, (LegacyImportOutcome{project_id(project_text), document_id(timeline_id.c_str()),
                                           document_id(canvas_id.c_str()), true}));

    // The catalogue's name and last-opened time come from the metadata, the
    // other times from the record; the ownership stays unknown.
    EXPECT_EQ(sql("SELECT display_name, created_at, modified_at, last_opened_at, ownership_kind, owner_team_id "
                  "FROM projects;"),
              "Film (imported)|2023-11-14T22:13:20+00:00|2023-11-14T22:15:00+00:00|2023-11-14T22:21:40+00:00|"
              "unknown|\n");
    EXPECT_EQ(sql("SELECT kind, path FROM project_locations;"), "workspace|" + r.workspace_path.string() + "\n");
    EXPECT_EQ(sql("SELECT d.kind, d.head_revision_number, r.revision_number, r.parent_revision_id IS NULL, "
                  "r.snapshot_kind, r.state_patch_json, r.request_hash, s.revision_number, "
                  "s.state_json = r.snapshot_json FROM documents d JOIN revisions r ON r.id = d.head_revision_id "
                  "JOIN document_current_states s ON s.document_id = d.id ORDER BY d.kind;"),
              "canvas|0|0|1|full|[]|legacy-import:hash-1|0|1\n"
              "timeline|0|0|1|full|[]|legacy-import:hash-1|0|1\n");
    EXPECT_EQ(sql("SELECT a.id, a.metadata_json, l.locator, l.kind, l.availability, l.storage_root IS NULL, "
                  "l.last_seen_at IS NOT NULL FROM assets a JOIN asset_locations l ON l.asset_id = a.id;"),
              std::string(media1) + "|{\"name\":\"/media/a.mov\"}|/media/a.mov|filesystem|available|1|1\n");
    EXPECT_EQ(sql("SELECT binding_key, locator, kind FROM project_path_bindings;"), "media-root|/media|filesystem\n");
    EXPECT_EQ(sql("SELECT import_key, project_id, request_hash, source_path, source_hash, sidecar_hash FROM "
                  "legacy_imports;"),
              "key-1|" + std::string(project_text) + "|hash-1|" + r.source_path.string() + "|source-1|sidecar-1\n");
    EXPECT_EQ(sql("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");

    // b3sum over the stored text agrees with the digest the payload carried.
    const auto db = store_.store().root() / "data" / "projects.sqlite3";
    const auto oracle = tavik::test::shell_output(
        "sqlite3 -batch " + tavik::test::shell_quote(db.string()) +
        " \"SELECT snapshot_json FROM revisions r JOIN documents d ON d.id = r.document_id WHERE d.kind = "
        "'timeline'\" | head -c -1 | b3sum --no-names");
    ASSERT_TRUE(oracle);
    EXPECT_EQ(r.documents[0].content_hash + "\n", *oracle);

    // The same key and hash answer the first import and write nothing, even
    // with another folder and payload.
    const auto before = store_.catalogue();
    auto again = request();
    again.workspace_path = store_.folder("Elsewhere");
    again.documents.pop_back();
    again.assets.clear();
    auto second = import_legacy_project(store_.repo(), again);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(*second, (LegacyImportOutcome{project_id(project_text), document_id(timeline_id.c_str()),
                                            document_id(canvas_id.c_str()), false}));
    EXPECT_EQ(store_.catalogue(), before);

    // Another hash under the same key is a conflict.
    auto changed = import_legacy_project(store_.repo(), request("key-1", "hash-2"));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().to_string(), "legacy import key-1 was retried with different source content");
    EXPECT_EQ(store_.catalogue(), before);

    EXPECT_EQ(resolve_legacy_import(store_.repo(), "key-1").value(), project_id(project_text));
    EXPECT_EQ(resolve_legacy_import(store_.repo(), "key-2").value(), std::nullopt);

    // Without its timeline the earlier import cannot answer.
    store_.store().exec("DELETE FROM documents WHERE kind = 'timeline';");
    auto orphaned = import_legacy_project(store_.repo(), request());
    ASSERT_FALSE(orphaned);
    EXPECT_EQ(orphaned.error().to_string(),
              "project repository integrity check failed: legacy import key-1 has no timeline document");
}

TEST_F(LegacyImport, ForgottenImportsImportAgainAndSourcesListNewestFirst) {
    EXPECT_TRUE(list_legacy_import_sources(store_.repo()).value().empty());
    ASSERT_TRUE(import_legacy_project(store_.repo(), request()));
    auto second = request("key-2", "hash-2");
    second.project = record(project_id(other_text), "Second");
    second.documents = Payload(other_text).documents;
    second.workspace_path = store_.folder("Second");
    second.source_path = "/old/Second.tavikproj";
    auto imported = import_legacy_project(store_.repo(), second);
    ASSERT_TRUE(imported) << imported.error().to_string();
    store_.store().exec("UPDATE legacy_imports SET imported_at = '2030-01-01T00:00:00+00:00' WHERE import_key = "
                        "'key-1';");
    const auto first_source = request().source_path;
    EXPECT_EQ(list_legacy_import_sources(store_.repo()).value(),
              (std::vector<std::filesystem::path>{first_source, "/old/Second.tavikproj"}));

    ASSERT_TRUE(store_.repo().forget_project(project_id(project_text)));
    EXPECT_EQ(list_legacy_import_sources(store_.repo()).value(),
              (std::vector<std::filesystem::path>{"/old/Second.tavikproj"}));
    auto again = import_legacy_project(store_.repo(), request());
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_TRUE(again->created);
    EXPECT_EQ(list_legacy_import_sources(store_.repo()).value().size(), 2U);
}

TEST_F(LegacyImport, RefusesBadPayloadsBeforeWriting) {
    using Edit = void (*)(LegacyImportRequest&);
    struct Case {
        const char* what;
        Edit edit;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no timeline", [](LegacyImportRequest& r) { r.documents.erase(r.documents.begin()); },
         "invalid document operation: legacy import requires one timeline document"},
        {"two of one kind",
         [](LegacyImportRequest& r) {
             r.documents[1] = document(canvas_id.c_str(), DocumentKind::Timeline, {{"tracks", nlohmann::json::array()}});
         },
         "invalid document operation: legacy import contains duplicate document identity or kind"},
        {"repeated id",
         [](LegacyImportRequest& r) {
             r.documents[1] = document(timeline_id.c_str(), DocumentKind::Canvas, {{"nodes", nlohmann::json::array()}});
         },
         "invalid document operation: legacy import contains duplicate document identity or kind"},
        {"upper-case hash",
         [](LegacyImportRequest& r) {
             for (auto& c : r.documents[1].content_hash) c = static_cast<char>(std::toupper(c));
         },
         "project repository integrity check failed: legacy import canvas document hash does not match its "
         "snapshot"},
        {"hash of the pretty text",
         [](LegacyImportRequest& r) { r.documents[0].content_hash = utils::blake3_hex(r.documents[0].snapshot.dump(2)); },
         "project repository integrity check failed: legacy import timeline document hash does not match its "
         "snapshot"},
        {"workspace document",
         [](LegacyImportRequest& r) {
             r.documents[1] = document(canvas_id.c_str(), DocumentKind::CanvasWorkspace, {{"workspaceId", "w"}});
         },
         "invalid document operation: a Canvas Workspace document requires a non-empty workspace id"},
        {"asset without locations", [](LegacyImportRequest& r) { r.assets[0].locations.clear(); },
         "invalid document operation: legacy import asset requires a non-empty location"},
        {"location without kind", [](LegacyImportRequest& r) { r.assets[0].locations[0].kind.clear(); },
         "invalid document operation: legacy import asset requires a non-empty location"},
        {"repeated asset", [](LegacyImportRequest& r) { r.assets.push_back(r.assets[0]); },
         "invalid document operation: legacy import contains duplicate asset identity"},
        {"repeated binding", [](LegacyImportRequest& r) { r.path_bindings.push_back(r.path_bindings[0]); },
         "invalid document operation: legacy import path bindings must have unique non-empty keys and values"},
        {"empty binding value", [](LegacyImportRequest& r) { r.path_bindings[0].locator.clear(); },
         "invalid document operation: legacy import path bindings must have unique non-empty keys and values"},
        {"no source hash", [](LegacyImportRequest& r) { r.source_hash.clear(); },
         "invalid document operation: legacy import identity is incomplete"},
        {"relative source", [](LegacyImportRequest& r) { r.source_path = "old/Film.tavik"; },
         "invalid project location: legacy source path must be absolute: old/Film.tavik"},
    };
    const auto before = store_.catalogue();
    for (const auto& c : cases) {
        auto r = request();
        c.edit(r);
        auto out = import_legacy_project(store_.repo(), r);
        ASSERT_FALSE(out) << c.what;
        EXPECT_EQ(out.error().to_string(), c.message) << c.what;
        EXPECT_EQ(store_.catalogue(), before) << c.what;
    }

    // An empty availability is allowed; a missing folder is refused first.
    auto unavailable = request();
    unavailable.assets[0].locations[0].availability.clear();
    EXPECT_TRUE(import_legacy_project(store_.repo(), unavailable));
    auto nowhere = request("key-3", "hash-3");
    nowhere.workspace_path = store_.store().root() / "missing";
    auto out = import_legacy_project(store_.repo(), nowhere);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().as<repository_error::InvalidLocation>(), nullptr);
}

TEST_F(LegacyImport, ReclaimsFolderlessRowsAndRefusesTakenFolders) {
    // A project row without a folder, with an asset hanging on it.
    store_.store().exec(std::string("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES ('") +
                        project_text + "', 'Stale', 't', 't'); INSERT INTO assets(id, project_id, metadata_json) "
                        "VALUES ('" + media2 + "', '" + project_text + "', '{}');");
    ASSERT_TRUE(import_legacy_project(store_.repo(), request()));
    EXPECT_EQ(sql("SELECT display_name FROM projects; SELECT id FROM assets;"), "Film\n" + std::string(media1) + "\n");

    // The same folder for another project names both ids.
    auto taken = request("key-2", "hash-2");
    taken.project = record(project_id(other_text), "Other");
    const auto before = store_.catalogue();
    auto out = import_legacy_project(store_.repo(), taken);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "invalid document operation: legacy import destination " +
                                           taken.workspace_path.string() + " is already owned by " + project_text +
                                           "; refused to adopt " + other_text + " over it");
    // And a registered id at another folder is refused as well.
    auto registered = request("key-3", "hash-3");
    registered.workspace_path = store_.folder("Copy");
    out = import_legacy_project(store_.repo(), registered);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "invalid document operation: legacy import project identity is already registered");
    EXPECT_EQ(store_.catalogue(), before);
}

// A failure at the last write undoes the whole import, the reclaimed row
// included.
TEST_F(LegacyImport, FailureAtTheLastStepLeavesTheCatalogueAsItWas) {
    store_.store().exec(std::string("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES ('") +
                        project_text + "', 'Stale', 't', 't');"
                        "CREATE TEMP TRIGGER fail_import BEFORE INSERT ON legacy_imports "
                        "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
    const auto before = store_.catalogue();
    auto out = import_legacy_project(store_.repo(), request());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "SQLite project repository failed: disk on fire");
    EXPECT_EQ(store_.catalogue(), before);
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");

    store_.store().exec("DROP TRIGGER temp.fail_import;");
    EXPECT_TRUE(import_legacy_project(store_.repo(), request()));
}

// The process dies inside the import's last statement, after a tiny page
// cache has spilled the uncommitted rows into the log; on reopening,
// none of them is there.
TEST_F(LegacyImport, KilledMidImportLeavesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto before = store_.catalogue();
    EXPECT_EXIT(
        {
            auto r = request();
            for (int i = 0; i < 200; ++i) {
                char id[37];
                std::snprintf(id, sizeof id, "33333333-3333-4333-8333-%012d", i);
                r.assets.push_back(asset(id, "/media/" + std::string(2000, 'x') + std::to_string(i)));
            }
            (void)store_.repo().with_connection([](const sqlite::Connection& c) -> sqlite::Result<> {
                sqlite3_create_function(c.raw(), "die", 0, SQLITE_UTF8, nullptr, die, nullptr, nullptr);
                return c.exec("PRAGMA cache_size = 2; CREATE TEMP TRIGGER crash BEFORE INSERT ON legacy_imports "
                              "BEGIN SELECT die(); END;");
            });
            (void)import_legacy_project(store_.repo(), r);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(store_.catalogue(), before);
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    auto after = import_legacy_project(store_.repo(), request());
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_TRUE(after->created);
}

}  // namespace
}  // namespace tavik::state::local_project_repository
