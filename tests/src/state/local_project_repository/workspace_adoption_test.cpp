// Workspace adoption: folders taken over by the catalogue, refreshed,
// created anew; the asset projection read back; the canvas marker. Every
// refusal leaves the catalogue as it was.

#include <gtest/gtest.h>

#include "adoption_fixture.hpp"

namespace tavik::state::local_project_repository {
namespace {

using namespace test;

const char* const project_text = project_a;
const char* const other_text = project_b;
const std::string timeline_id = timeline_of(project_a);
const std::string canvas_id = canvas_of(project_a);

class WorkspaceAdoptions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(store_.store().open_error(), ""); }

    WorkspaceAdoption adoption(const char* id = project_text, const std::string& folder = "Film",
                               CatalogProjectOwnership ownership = CatalogProjectOwnership::unknown()) {
        Payload payload(id);
        return {record(project_id(id), "Film"), store_.folder(folder), payload.documents, payload.assets,
                payload.path_bindings, std::move(ownership)};
    }

    std::string sql(const std::string& statements) { return store_.store().sql(statements); }

    // The documents with their whole history.
    std::string documents() {
        return sql("SELECT * FROM documents ORDER BY id; SELECT * FROM revisions ORDER BY id;"
                   "SELECT * FROM document_current_states ORDER BY document_id;");
    }

    void expect_refused(const RepositoryResult<LegacyImportOutcome>& out, const std::string& message,
                        const std::string& before) {
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().to_string(), message);
        EXPECT_EQ(store_.catalogue(), before);
    }

    AdoptionStore store_{"workspace-adoption"};
};

TEST_F(WorkspaceAdoptions, SecondAdoptionRefreshesAndKeepsTheDocuments) {
    auto first = adopt_workspace(store_.repo(), adoption(project_text, "Film", CatalogProjectOwnership::personal()));
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, (LegacyImportOutcome{project_id(project_text), document_id(timeline_id.c_str()),
                                           document_id(canvas_id.c_str()), true}));
    EXPECT_EQ(sql("SELECT ownership_kind FROM projects; SELECT DISTINCT request_hash FROM revisions;"),
              "personal\nworkspace-adoption:" + std::string(project_text) + "\n");
    const auto history = documents();

    // The second call takes the new record, assets and bindings only; the
    // timeline still uses media1, so it stays although the list forgot it.
    auto again = adoption();
    again.project = record(project_id(project_text), "Film v2", 1'700'009'000);
    again.documents = {document(timeline_id.c_str(), DocumentKind::Timeline, {{"changed", true}})};
    again.assets = {asset(media2, "/media/b.mov")};
    again.path_bindings = {{"media-root", "/other", "filesystem"}};
    auto second = adopt_workspace(store_.repo(), again);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_FALSE(second->created);
    EXPECT_EQ(second->canvas_document_id, document_id(canvas_id.c_str()));
    EXPECT_EQ(documents(), history);
    EXPECT_EQ(sql("SELECT display_name, modified_at, ownership_kind FROM projects; SELECT id FROM assets ORDER BY id;"
                  "SELECT locator FROM project_path_bindings;"),
              "Film v2|2023-11-15T00:43:20+00:00|personal\n" + std::string(media1) + "\n" + media2 + "\n/other\n");
}

TEST_F(WorkspaceAdoptions, RegisteredProjectsByState) {
    // A row without a folder is dropped with what hangs on it.
    store_.store().exec(std::string("INSERT INTO projects(id, display_name, created_at, modified_at) VALUES ('") +
                        project_text + "', 'Stale', 't', 't'); INSERT INTO assets(id, project_id, metadata_json) "
                        "VALUES ('" + media2 + "', '" + project_text + "', '{}');");
    auto adopted = adopt_workspace(store_.repo(), adoption());
    ASSERT_TRUE(adopted) << adopted.error().to_string();
    EXPECT_TRUE(adopted->created);
    EXPECT_EQ(sql("SELECT display_name FROM projects; SELECT id FROM assets;"), "Film\n" + std::string(media1) + "\n");

    // Registered (by a save) but without documents: receives them.
    const auto registered = project_id(other_text);
    ASSERT_TRUE(store_.repo().register_project(record(registered, "Other"), store_.folder("Other")));
    auto filled = adopt_workspace(store_.repo(), adoption(other_text, "Other"));
    ASSERT_TRUE(filled) << filled.error().to_string();
    EXPECT_TRUE(filled->created);

    // Documents but no timeline: refused.
    store_.store().exec(std::string("DELETE FROM documents WHERE project_id = '") + other_text +
                        "' AND kind = 'timeline';");
    const auto before = store_.catalogue();
    expect_refused(adopt_workspace(store_.repo(), adoption(other_text, "Other")),
                   "project repository integrity check failed: registered workspace has documents but no Timeline "
                   "document",
                   before);
}

TEST_F(WorkspaceAdoptions, RefusalsChangeNothing) {
    ASSERT_TRUE(adopt_workspace(store_.repo(), adoption(project_text, "Film", CatalogProjectOwnership::team("t1"))));
    const auto before = store_.catalogue();

    // Another folder for a registered project, even with an ownership change.
    const auto moved = store_.folder("Moved");
    expect_refused(adopt_workspace(store_.repo(), adoption(project_text, "Moved", CatalogProjectOwnership::team("t1"))),
                   "invalid project location: workspace adoption location conflicts with the registered project: " +
                       moved.string(),
                   before);
    expect_refused(adopt_workspace(store_.repo(), adoption(project_text, "Film", CatalogProjectOwnership::personal())),
                   "project ownership conflict: existing Team { team_id: \"t1\" }, requested Personal", before);
    expect_refused(adopt_workspace(store_.repo(), adoption(project_text, "Film", CatalogProjectOwnership::team(" "))),
                   "invalid document operation: team-owned project requires a non-empty team id", before);
    expect_refused(adopt_workspace(store_.repo(), adoption(other_text, "Film")),
                   "invalid document operation: workspace adoption destination " + store_.folder("Film").string() +
                       " is already owned by " + project_text + "; refused to adopt " + other_text + " over it",
                   before);
    auto no_timeline = adoption(other_text, "Other");
    no_timeline.documents.erase(no_timeline.documents.begin());
    expect_refused(adopt_workspace(store_.repo(), no_timeline),
                   "invalid document operation: workspace adoption requires one timeline document", before);

    // A published file's binding outlives the refresh; an incoming binding
    // with its key then fails on the table's key, and the whole refresh
    // (record, assets, deletions) is undone.
    ASSERT_TRUE(store_.repo().upsert_project_path_binding(project_id(project_text),
                                                          {"published-file:x", "/out/x.mp4", "filesystem"}));
    const auto published = store_.catalogue();
    auto clash = adoption();
    clash.project.display_name = "Renamed";
    clash.assets = {asset(media2, "/media/b.mov")};
    clash.path_bindings.push_back({"published-file:x", "/out/y.mp4", "filesystem"});
    auto out = adopt_workspace(store_.repo(), clash);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().as<repository_error::Sqlite>(), nullptr) << out.error().to_string();
    EXPECT_EQ(store_.catalogue(), published);

    // With an unknown request the team stays.
    ASSERT_TRUE(adopt_workspace(store_.repo(), adoption()));
    EXPECT_EQ(sql("SELECT ownership_kind, owner_team_id FROM projects;"), "team|t1\n");
}

TEST_F(WorkspaceAdoptions, CreatedWorkspacesReplaceWhatWasAtTheirFolder) {
    ASSERT_TRUE(adopt_workspace(store_.repo(), adoption(other_text, "Film")));
    ASSERT_TRUE(adopt_workspace(store_.repo(), adoption(project_text, "Second")));
    const auto before = store_.catalogue();

    // An id registered at another folder is refused, and the folder's own
    // project is back after the rollback.
    auto taken = adopt_created_workspace(store_.repo(), adoption(project_text, "Film"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(),
              "invalid document operation: a new workspace cannot replace an existing local Project identity");
    EXPECT_EQ(store_.catalogue(), before);

    // Another project at the folder is dropped with all its rows.
    store_.store().exec(std::string("DELETE FROM projects WHERE id = '") + project_text + "';");
    auto created = adopt_created_workspace(store_.repo(), adoption(project_text, "Film"));
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_TRUE(created->created);
    EXPECT_EQ(sql("SELECT p.id, l.path FROM projects p JOIN project_locations l ON l.project_id = p.id;"),
              std::string(project_text) + "|" + store_.folder("Film").string() + "\n");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM documents WHERE project_id = '" + std::string(other_text) + "';"), "0\n");

    // The same id at the same folder: the old registration goes, history
    // and all.
    store_.store().exec("UPDATE document_current_states SET updated_at = 'old';");
    ASSERT_TRUE(adopt_created_workspace(store_.repo(), adoption(project_text, "Film")));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM document_current_states WHERE updated_at = 'old';"), "0\n");
    EXPECT_EQ(sql("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
}

TEST_F(WorkspaceAdoptions, RefreshActsOnAdoptedWorkspacesOnly) {
    const auto refresh_of = [&](const char* id, const std::string& folder) {
        Payload payload(id);
        return WorkspaceRefresh{record(project_id(id), "Refreshed"), store_.folder(folder), payload.assets,
                                payload.path_bindings};
    };
    // Unregistered, and registered without a timeline: none, nothing written.
    ASSERT_TRUE(store_.repo().register_project(record(project_id(other_text), "Other"), store_.folder("Other")));
    const auto before = store_.catalogue();
    EXPECT_EQ(refresh_adopted_workspace(store_.repo(), refresh_of(project_text, "Film")).value(), std::nullopt);
    EXPECT_EQ(refresh_adopted_workspace(store_.repo(), refresh_of(other_text, "Other")).value(), std::nullopt);
    EXPECT_EQ(store_.catalogue(), before);

    // Through the interface callers hold.
    ProjectRepository& catalogue = store_.repo();
    ASSERT_TRUE(catalogue.adopt_workspace(adoption()));
    auto refreshed = catalogue.refresh_adopted_workspace(refresh_of(project_text, "Film"));
    ASSERT_TRUE(refreshed) << refreshed.error().to_string();
    ASSERT_TRUE(*refreshed);
    EXPECT_FALSE((*refreshed)->created);
    EXPECT_EQ(sql("SELECT display_name FROM projects WHERE id = '" + std::string(project_text) + "';"),
              "Refreshed\n");
    EXPECT_EQ(catalogue.load_project_assets(project_id(project_text)).value().size(), 1U);

    auto bad = refresh_of(project_text, "Film");
    bad.assets[0].locations.clear();
    auto out = refresh_adopted_workspace(store_.repo(), bad);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "invalid document operation: workspace refresh asset requires a non-empty location");
}

TEST_F(WorkspaceAdoptions, AssetsReadBackInOrderAndStopAtTheFirstBadRow) {
    auto a = adoption();
    a.assets = {asset(media2, "/media/b.mov", "missing"), asset(media1, "/media/a.mov")};
    a.assets[1].locations.push_back({"/backup/a.mov", "backup", "available", "project", "a.mov", "k1"});
    a.assets[1].locations.push_back({"/archive/a.mov", "backup", "available", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(adopt_workspace(store_.repo(), a));

    auto assets = load_project_assets(store_.repo(), project_id(project_text));
    ASSERT_TRUE(assets) << assets.error().to_string();
    ASSERT_EQ(assets->size(), 2U);
    EXPECT_EQ((*assets)[0].asset_id.to_string(), media1);
    EXPECT_EQ((*assets)[0].metadata, nlohmann::json({{"name", "/media/a.mov"}}));
    std::string order;
    for (const auto& l : (*assets)[0].locations) order += l.kind + ":" + l.locator + ";";
    EXPECT_EQ(order, "backup:/archive/a.mov;backup:/backup/a.mov;filesystem:/media/a.mov;");
    EXPECT_EQ((*assets)[0].locations[1],
              (LegacyImportAssetLocation{"/backup/a.mov", "backup", "available", "project", "a.mov", "k1"}));
    EXPECT_EQ((*assets)[1].locations[0].availability, "missing");

    store_.store().exec(std::string("UPDATE assets SET metadata_json = '{\"name\":' WHERE id = '") + media2 + "';");
    auto broken = load_project_assets(store_.repo(), project_id(project_text));
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().as<repository_error::InvalidOperation>(), nullptr) << broken.error().to_string();
    store_.store().exec("INSERT INTO assets(id, project_id, metadata_json) VALUES ('0-not-a-uuid', '" +
                        std::string(project_text) + "', '{}');");
    broken = load_project_assets(store_.repo(), project_id(project_text));
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().as<repository_error::InvalidId>(), nullptr) << broken.error().to_string();
}

TEST_F(WorkspaceAdoptions, CanvasMarkerKeepsTheFirstAdoption) {
    ASSERT_TRUE(adopt_workspace(store_.repo(), adoption()));
    const auto project = project_id(project_text);
    EXPECT_FALSE(canvas_adoption_recorded(store_.repo(), project).value());
    ASSERT_TRUE(record_canvas_adoption(store_.repo(), project, canvas_id, "workspace-1"));
    const auto first = sql("SELECT * FROM canvas_adoption_markers;");
    ASSERT_TRUE(record_canvas_adoption(store_.repo(), project, canvas_id, "workspace-2"));
    EXPECT_EQ(sql("SELECT * FROM canvas_adoption_markers;"), first);
    EXPECT_NE(first.find("|workspace-1|"), std::string::npos) << first;
    store_.store().exec("DELETE FROM documents WHERE kind = 'canvas';");
    EXPECT_TRUE(canvas_adoption_recorded(store_.repo(), project).value());
}

}  // namespace
}  // namespace tavik::state::local_project_repository
