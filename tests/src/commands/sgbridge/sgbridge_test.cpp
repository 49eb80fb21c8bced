#include "commands/sgbridge/sgbridge.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/runtime.hpp"
#include "src/commands/collab_teams/forwarded_cases.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::testing {
namespace {

namespace fs = std::filesystem;
using test::json_reply;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PullDestination, ShotCodesAndFileNamesStayOneSafeRelativePath) {
    struct Case {
        std::string shot;
        std::string file;
        std::optional<std::string> rel;
    };
    const std::vector<Case> cases{
        {" SH010 ", "plate.mov ", "Footage/SG/SH010/plate.mov"},
        {"SQ01/SH010", "a.mov", "Footage/SG/SQ01/SH010/a.mov"},
        {"\xE3\x80\x80SH010\xC2\xA0", "\xE2\x80\x83" "a.mov", "Footage/SG/SH010/a.mov"},  // ideographic, no-break, em
        {".", "a.mov", "Footage/SG/./a.mov"},
        {".tavik", "a.mov", "Footage/SG/.tavik/a.mov"},
        {"..", "a.mov", std::nullopt},
        {"SQ/../..", "a.mov", std::nullopt},
        {"SH010", "..", std::nullopt},
        {"SH\\010", "a.mov", std::nullopt},
        {"SH010", "a\\b.mov", std::nullopt},
        {"", "a.mov", std::nullopt},
        {"SH010", " \t", std::nullopt},
        {"SH010/", "a.mov", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sgbridge::pull_dest_rel(c.shot, c.file), c.rel) << c.shot << " | " << c.file;
    }
}

class SgBridgeCommands : public ForwardingFixture {
protected:
    void SetUp() override {
        start(&sgbridge::register_commands);
        sign_in();
        state_ = state::app::testing::make_main_state("Film");
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
    }

    fs::path root() const { return scratch_.path() / "film"; }

    void give_project_folder() {
        fs::create_directories(root() / ".tavik");
        runtime::block_on([](std::shared_ptr<state::app::AppState> s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s->project.project.write();
            project->project_info.file_path = std::move(entry);
        }(state_, (root() / ".tavik" / "project.tavik").string()));
    }

    // The version media route answers `media` once.
    std::string pull(nlohmann::json media, std::string shot) {
        stand_in_.script("GET", "/v0/teams/{}/sgbridge/versions/{}/media", {json_reply(200, std::move(media))});
        return call("sg_pull_version_media", {{"teamId", "t"}, {"versionId", 42}, {"shotCode", std::move(shot)}});
    }

    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(SgBridgeCommands, BridgeCommandsForwardTheirRoutes) {
    echo_unserved_routes();
    expect_forwarded({
        {"sg_get_connection", {{"teamId", "a/b"}}, "GET", "/v0/teams/a%2Fb/sgbridge", nullptr},
        {"sg_connect", {{"teamId", "t"}, {"siteUrl", " https://x.shotgrid "}, {"scriptName", "s"}, {"scriptKey", " k "}},
         "PUT", "/v0/teams/t/sgbridge",
         {{"site_url", " https://x.shotgrid "}, {"script_name", "s"}, {"script_key", " k "}}},
        {"sg_disconnect", {{"teamId", "t"}}, "DELETE", "/v0/teams/t/sgbridge", nullptr},
        {"sg_projects", {{"teamId", "x?y"}}, "GET", "/v0/teams/x%3Fy/sgbridge/projects", nullptr},
        {"sg_project_tree", {{"teamId", "t"}, {"sgProjectId", 12}, {"refresh", false}}, "GET",
         "/v0/teams/t/sgbridge/projects/12/tree?refresh=false&include_versions=true", nullptr},
        {"sg_project_tree", {{"teamId", "t"}, {"sgProjectId", -9007199254740993}, {"refresh", true}}, "GET",
         "/v0/teams/t/sgbridge/projects/-9007199254740993/tree?refresh=true&include_versions=true", nullptr},
        {"sg_version_media", {{"teamId", "%2F"}, {"versionId", 5}}, "GET", "/v0/teams/%252F/sgbridge/versions/5/media",
         nullptr},
    });
    EXPECT_EQ(call("sg_version_media", {{"teamId", "t"}, {"versionId", 1.5}}).rfind("error:", 0), 0u);
}

TEST_F(SgBridgeCommands, APulledVersionLandsInTheProjectFolder) {
    const std::string url = stand_in_.serve_media_file("frames");
    EXPECT_EQ(pull({{"url", url}, {"filename", "p.mov"}}, "SH010"), error("the open project has no workspace folder"));
    give_project_folder();
    EXPECT_EQ(pull({{"url", nullptr}, {"filename", "p.mov"}}, "SH010"),
              error("ShotGrid returned no media URL for this version"));
    EXPECT_EQ(pull({{"url", url}, {"filename", "plate.mov "}}, " SH010 "), R"(json:"Footage/SG/SH010/plate.mov")");
    EXPECT_EQ(read_all(root() / "Footage/SG/SH010/plate.mov"), "frames");
    // Pulled again: the file is replaced in place.
    const std::string second = stand_in_.serve_media_file("frames v2");
    EXPECT_EQ(pull({{"url", second}, {"filename", "plate.mov"}}, "SH010"), R"(json:"Footage/SG/SH010/plate.mov")");
    EXPECT_EQ(read_all(root() / "Footage/SG/SH010/plate.mov"), "frames v2");
    EXPECT_EQ(pull({{"url", url}, {"filename", "a.mov"}}, "SQ01/SH010"), R"(json:"Footage/SG/SQ01/SH010/a.mov")");
    EXPECT_EQ(pull({{"url", url}, {"filename", "a.mov"}}, ".tavik"), R"(json:"Footage/SG/.tavik/a.mov")");
    EXPECT_TRUE(fs::exists(root() / "Footage/SG/.tavik/a.mov"));
    // The download carries no bearer of the user.
    const auto downloads = stand_in_.recorded();
    EXPECT_EQ(downloads.back().header("Authorization"), "");
}

TEST_F(SgBridgeCommands, UnsafeDestinationsAreRefusedBeforeAnyDownload) {
    give_project_folder();
    const fs::path outside = scratch_.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(root() / "Footage");
    fs::create_directory_symlink(outside, root() / "Footage" / "SG");
    const std::string url = stand_in_.serve_media_file("x");
    struct Case {
        nlohmann::json file;  // the answer's filename (null: left out)
        std::string shot;
        std::string message;
    };
    const std::string refusing = "refusing an unsafe destination for ";
    const std::vector<Case> cases{
        {"a.mov", "SH010", refusing + R"("a.mov")"},  // Footage/SG leads outside
        {"a.mov", "..", refusing + R"("a.mov")"},
        {"a.mov", "SH\\010", refusing + R"("a.mov")"},
        {nullptr, "SH010", refusing + R"("")"},
        {"", "SH010", refusing + R"("")"},
        {"  ", "SH010", refusing + R"("  ")"},
        {"..", "SH010", refusing + R"("..")"},
    };
    for (const auto& c : cases) {
        nlohmann::json media = {{"url", url}};
        if (!c.file.is_null()) media["filename"] = c.file;
        EXPECT_EQ(pull(media, c.shot), error(c.message)) << c.file << " | " << c.shot;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    for (const auto& seen : stand_in_.requests()) EXPECT_EQ(seen.find("/media-files/"), std::string::npos) << seen;
}

}  // namespace
}  // namespace tavik::commands::testing
