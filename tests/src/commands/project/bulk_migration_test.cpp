#include "commands/project/bulk_migration.hpp"

#include <thread>

#include "migration_fixture.hpp"
#include "state/recent_projects.hpp"

namespace tavik::commands::project {
namespace {

using namespace testing;

class BulkMigration : public MigrationFixture {};

TEST_F(BulkMigration, AnEmptyBatchAnswersAnEmptyReportInItsJsonForm) {
    EXPECT_EQ(call("migrate_projects_bulk", {{"sourcePaths", Json::array()}}),
              R"(json:{"imported":0,"alreadyMigrated":0,"failed":0,"results":[]})");
}

TEST_F(BulkMigration, TheBatchLimitCountsSourcesBeforeRepeatsAreDropped) {
    Json many = Json::array();
    for (std::size_t i = 0; i <= kMigrationBatchLimit; ++i) many.push_back("/same");
    EXPECT_EQ(refused("migrate_projects_bulk", {{"sourcePaths", many}}), "Io: migration batch exceeds 10000 items");
    many.erase(many.size() - 1);
    const Json report = ok("migrate_projects_bulk", {{"sourcePaths", many}});
    EXPECT_EQ(report["failed"], 1);
    EXPECT_EQ(report["results"].size(), 1u);
}

TEST_F(BulkMigration, EachSourceGetsOneItemAndOneFailureNeverStopsTheBatch) {
    const fs::path film = make_workspace(scratch() / "disk" / "Film", "Film");
    fs::create_directories(scratch() / "plain");
    fs::create_directory_symlink(film, scratch() / "film-link");
    const std::string missing = (scratch() / "missing.mov").string();
    const Json report = ok("migrate_projects_bulk",
                           {{"sourcePaths",
                             {missing, film.string(), (film / ".tavik" / "project.tavik").string(),
                              (scratch() / "film-link").string(), (scratch() / "plain").string(),
                              (scratch() / "gone.tavik").string()}},
                            {"mode", nullptr}});
    ASSERT_EQ(report["results"].size(), 4u) << report.dump();
    EXPECT_EQ(report["imported"], 1);
    EXPECT_EQ(report["failed"], 3);
    const Json& results = report["results"];
    EXPECT_EQ(results[0]["sourcePath"], missing);
    EXPECT_EQ(results[0]["error"], "IO error: unsupported migration source: " + missing);
    EXPECT_EQ(results[0]["projectId"], nullptr);
    EXPECT_EQ(results[1]["sourcePath"], film.string());
    EXPECT_EQ(results[1]["status"], "imported");
    EXPECT_EQ(results[2]["error"],
              "IO error: unsupported migration source: " + fs::canonical(scratch() / "plain").string());
    // A legacy file goes to the legacy conversion, which fails it there.
    EXPECT_EQ(results[3]["status"], "failed");
    EXPECT_EQ(results[3]["sourcePath"], (scratch() / "gone.tavik").string());
}

TEST_F(BulkMigration, BatchesRunOneAtATimeAndTheSecondSeesTheFirstsImport) {
    const fs::path film = make_workspace(scratch() / "disk" / "Film", "Film");
    std::string first;
    std::thread other([&] { first = call("migrate_projects_bulk", {{"sourcePaths", {film.string()}}}); });
    const std::string second = call("migrate_projects_bulk", {{"sourcePaths", {film.string()}}});
    other.join();
    const std::string both = first + second;
    EXPECT_NE(both.find("\"imported\":1"), std::string::npos) << both;
    EXPECT_NE(both.find("\"alreadyMigrated\":1"), std::string::npos) << both;
    EXPECT_EQ(catalog_rows("SELECT count(*) FROM projects;"), "1\n");
}

TEST_F(BulkMigration, RecentProjectsThatStillExistAreMigratedWithTheirOpeningTime) {
    auto data = state::recent_projects::instance_data_dir(nullptr);
    ASSERT_TRUE(data);
    const fs::path film = make_workspace(scratch() / "disk" / "Film", "Film");
    state::recent_projects::RecentProject present;
    present.path = film.string();
    present.name = "Film";
    std::string why;
    present.last_opened = *tavik::json::detail::parse_rfc3339("2024-05-06T07:08:09Z", why);
    state::recent_projects::RecentProject vanished = present;
    vanished.path = (scratch() / "vanished").string();
    auto saved = runtime::block_on(state::recent_projects::save_recents(*data, {vanished, present}));
    ASSERT_TRUE(saved);
    const Json report = ok("migrate_recent_projects", Json::object());
    ASSERT_EQ(report["results"].size(), 1u) << report.dump();
    EXPECT_EQ(report["results"][0]["status"], "imported");
    EXPECT_EQ(catalog_rows("SELECT display_name || ' ' || last_opened_at FROM projects;").substr(0, 15),
              "Film 2024-05-06");
    runtime::block_on(state::recent_projects::clear_recents(*data));
}

}  // namespace
}  // namespace tavik::commands::project
