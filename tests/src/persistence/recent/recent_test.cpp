// The home screen's list: the catalogue's projects joined with the recent
// file's others, and the three commands that forget or clear entries.

#include "persistence/recent/recent.hpp"

#include <fstream>

#include "src/persistence/recent/recent_fixture.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using testing::RecentFixture;
using types::project_model::ProjectId;
namespace recents = state::recent_projects;

// A path that is neither on disk nor in a scratch location.
const fs::path kGone = "/nonexistent-tavik-test/gone";

class RecentCommands : public RecentFixture {
protected:
    nlohmann::json list() {
        const std::string answer = call("get_recent_projects", nlohmann::json::object());
        EXPECT_TRUE(answer.starts_with("json:")) << answer;
        return answer.starts_with("json:") ? nlohmann::json::parse(answer.substr(5)) : nlohmann::json();
    }
    static std::vector<std::string> paths(const nlohmann::json& listed) {
        std::vector<std::string> out;
        for (const auto& e : listed) out.push_back(e["path"].get<std::string>());
        return out;
    }
    // Marks `source` as a legacy file already imported as `project`.
    void record_legacy_import(const ProjectId& project, const fs::path& source) {
        const std::string sql = "INSERT INTO legacy_imports VALUES ('k', '" + project.to_string() + "', 'h', '" +
                                source.string() + "', 's', NULL, '2026-01-01T00:00:00+00:00');";
        const auto done = test::shell_output("sqlite3 " + test::shell_quote((dir_.path() / "catalog").string() +
                                                                           "/projects.sqlite3") +
                                             " " + test::shell_quote(sql) + " 2>&1");
        ASSERT_TRUE(done);
        EXPECT_EQ(*done, "");
    }
};

TEST_F(RecentCommands, NothingListedIsAnEmptyArray) { EXPECT_EQ(call("get_recent_projects", {}), "json:[]"); }

TEST_F(RecentCommands, CatalogueProjectsComeFirstAndHideTheirRecentEntries) {
    const fs::path alpha = workspace("Alpha");
    const ProjectId alpha_id = registered(alpha, "Alpha", std::nullopt, 1'600'000'000);
    const fs::path beta = workspace("Beta");
    registered(beta, "Beta", std::string("team-7"), 1'700'000'000);
    const fs::path imported = workspace("Imported");
    const ProjectId imported_id = registered(imported, "Imported", std::nullopt, 1'650'000'000);
    const fs::path legacy = dir_.path() / "Old.tavik";
    std::ofstream(legacy) << "x";
    record_legacy_import(imported_id, legacy);
    const fs::path loose = dir_.path() / "Loose.tavikproj";
    std::ofstream(loose) << "{}";

    // File order, newest first: the entries added last come first.
    add_recent(dir_.path() / "scratch-gone");  // gone, in a scratch location: dropped
    add_recent(kGone, "Gone");                   // gone elsewhere: listed unavailable
    add_recent(loose, "Loose");
    add_recent(legacy, "Old");                                  // imported already: hidden
    add_recent(alpha / ".tavik" / "project.tavik", "Alpha e");  // the entry file of a registered project
    add_recent(alpha, "Alpha");                                 // the registered folder itself
    // An id stored in the file is never shown for a file entry.
    auto stored = recents();
    for (auto& e : stored) e.project_id = ProjectId::random();
    ASSERT_TRUE(runtime::block_on(recents::save_recents(data_, stored)));

    const nlohmann::json listed = list();
    const std::vector<std::string> expected{beta.string(),  imported.string(), alpha.string(),
                                            loose.string(), kGone.string()};
    EXPECT_EQ(paths(listed), expected);
    ASSERT_EQ(listed.size(), 5U);
    EXPECT_EQ(listed[0]["ownership_kind"], "team");
    EXPECT_EQ(listed[0]["owner_team_id"], "team-7");
    EXPECT_EQ(listed[0]["server_linked"], true);
    const nlohmann::json& a = listed[2];
    EXPECT_EQ(a["project_id"], alpha_id.to_string());
    EXPECT_EQ(a["ownership_kind"], "unknown");
    EXPECT_EQ(a["kind"], "workspace");
    EXPECT_EQ(a["server_linked"], false);
    EXPECT_FALSE(a.contains("owner_team_id"));
    EXPECT_EQ(a["last_opened"], "2020-09-13T12:26:40Z");
    EXPECT_EQ(listed[3]["project_id"], nullptr);
    EXPECT_EQ(listed[3]["kind"], "legacy-tavikproj");
    EXPECT_FALSE(listed[3].contains("ownership_kind"));
    EXPECT_EQ(listed[4]["available"], false);
    EXPECT_EQ(listed[4]["project_id"], nullptr);

    // A catalogue project whose folder went in a scratch location is not
    // listed; the page's list is not sorted across its two halves.
    fs::remove_all(imported);
    EXPECT_EQ(paths(list()), (std::vector<std::string>{beta.string(), alpha.string(), loose.string(), kGone.string()}));
}

TEST_F(RecentCommands, ForgettingAListedPathDropsItFromTheFileAndTheCatalogue) {
    const fs::path alpha = workspace("Alpha");
    registered(alpha, "Alpha");
    const fs::path beta = workspace("Beta");
    add_recent(beta);

    struct Case {
        fs::path path;
        std::string answer;
    };
    const Case cases[] = {
        {kGone, rejected("EditRejected", "no project listed at " + kGone.string())},
        {alpha.string() + "/", "json:null"},  // registered only: forgotten in the catalogue
        {beta, "json:null"},                  // in the file only
        {beta, rejected("EditRejected", "no project listed at " + beta.string())},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("forget_recent_project", {{"path", c.path.string()}}), c.answer) << c.path;
    }
    EXPECT_TRUE(catalog_paths().empty());
    EXPECT_TRUE(recents().empty());
}

TEST_F(RecentCommands, AnUnavailableCatalogueStillForgetsAFileEntry) {
    // Nothing can open a catalogue here: its database name is a folder.
    fs::create_directories(data_ / "projects.sqlite3");
    ipc::testing::FakeApp other;
    ASSERT_TRUE(other.managed().manage(
        std::make_shared<state::LocalProjectCatalogSlot>(state::LocalProjectCatalog::unavailable("closed"))));
    add_recent(kGone);
    auto ask = [&](std::string command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &other,
                                                               recorder)));
        return ipc::testing::show(recorder.wait());
    };
    EXPECT_EQ(ask("forget_recent_project", {{"path", kGone.string()}}), "json:null");
    EXPECT_EQ(ask("forget_recent_project", {{"path", kGone.string()}}),
              rejected("EditRejected", "no project listed at " + kGone.string()));
    EXPECT_EQ(ask("get_recent_projects", {}), rejected("ProjectRepository", "closed"));
    EXPECT_EQ(ask("forget_missing_project", {{"projectId", ProjectId::random().to_string()}}),
              rejected("ProjectRepository", "closed"));
}

TEST_F(RecentCommands, ForgetMissingProjectRemovesOnlyAVanishedFolder) {
    const fs::path kept = workspace("Kept");
    const ProjectId kept_id = registered(kept, "Kept");
    const fs::path lost = workspace("Lost");
    const ProjectId lost_id = registered(lost, "Lost");
    add_recent(lost);
    fs::remove_all(lost);

    const std::string malformed = call("forget_missing_project", {{"projectId", "not-a-uuid"}});
    EXPECT_TRUE(malformed.starts_with(R"(error:{"code":"EditRejected","details":"invalid project id: )")) << malformed;
    const std::string refused = call("forget_missing_project", {{"projectId", kept_id.to_string()}});
    EXPECT_TRUE(refused.starts_with(R"(error:{"code":"ProjectRepository")")) << refused;
    EXPECT_EQ(catalog_paths().size(), 2U);

    EXPECT_EQ(call("forget_missing_project", {{"projectId", lost_id.to_string()}}), "json:null");
    EXPECT_EQ(catalog_paths(), std::vector<std::string>{kept.string()});
    EXPECT_EQ(recents().size(), 1U);  // the file is not touched
}

TEST_F(RecentCommands, ClearingEmptiesTheFileButNotTheCatalogue) {
    const fs::path alpha = workspace("Alpha");
    registered(alpha, "Alpha");
    add_recent(kGone);
    EXPECT_EQ(call("clear_recent_projects", {}), "json:null");
    EXPECT_TRUE(recents().empty());
    EXPECT_EQ(paths(list()), std::vector<std::string>{alpha.string()});
}

}  // namespace
}  // namespace tavik::commands::project
