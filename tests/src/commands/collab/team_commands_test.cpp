#include "commands/collab/team_commands.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "runtime/runtime.hpp"
#include "src/commands/collab_teams/forwarded_cases.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "types/project_model/project_record.hpp"

namespace tavik::commands::testing {
namespace {

namespace fs = std::filesystem;
using test::json_reply;
using types::project_model::ProjectId;

constexpr std::string_view kProject = "7d3b1f0a-2c4e-4a8b-9f61-0e5d2c7b9a13";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TeamCommands : public ForwardingFixture {
protected:
    void SetUp() override {
        start(&collab::register_team_commands);
        sign_in();
        catalog_ = state::LocalProjectCatalog::initialize(scratch_.path() / "catalog");
        ASSERT_TRUE(catalog_.available());
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_)));
        state_ = state::app::testing::make_main_state("Film");
        sessions_ = std::make_shared<state::ProjectSessions>(state_);
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    fs::path root() const { return scratch_.path() / "film"; }
    fs::path marker() const { return root() / ".tavik" / "legacy-canvas-share.json"; }

    void open_project(std::optional<std::string_view> id) {
        std::optional<ProjectId> value;
        if (id) value = *ProjectId::parse(*id);
        runtime::block_on([](std::shared_ptr<state::app::AppState> s, std::optional<ProjectId> v) -> runtime::Task<void> {
            auto held = co_await s->project.project_id.write();
            *held = v;
        }(state_, value));
    }

    // The open project, registered in the catalogue at root() with `canvas`
    // as its graph file (none: no canvas).
    void register_project(std::optional<std::string> canvas) {
        fs::create_directories(root() / ".tavik");
        if (canvas) {
            fs::create_directories(root() / ".tavik" / "ai-studio");
            std::ofstream(root() / ".tavik" / "ai-studio" / "space-graph.json", std::ios::binary) << *canvas;
        }
        runtime::block_on([](std::shared_ptr<state::app::AppState> s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s->project.project.write();
            project->project_info.file_path = std::move(entry);
        }(state_, (root() / ".tavik" / "project.tavik").string()));
        types::project_model::ProjectRecord record;
        record.id = *ProjectId::parse(kProject);
        record.display_name = "Film";
        ASSERT_TRUE((*catalog_.repository())->register_project(record, root()));
        open_project(kProject);
    }

    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("not yet");
    std::shared_ptr<state::app::AppState> state_;
    std::shared_ptr<state::ProjectSessions> sessions_;
};

TEST_F(TeamCommands, AccessAndReviewsForwardTheirBodies) {
    echo_unserved_routes();
    expect_forwarded({
        {"team_set_project_default_access", {{"teamId", "t"}, {"projectId", "p/1"}, {"defaultAccess", "view"}},
         "PATCH", "/v0/teams/t/projects/p%2F1", {{"default_access", "view"}}},
        {"team_submit_review", {{"teamId", "t"}, {"projectId", "p"}, {"note", "look"}}, "POST",
         "/v0/teams/t/projects/p/reviews", {{"note", "look"}}},
        {"team_resolve_review",
         {{"teamId", "t"}, {"projectId", "p"}, {"reviewId", "r?1"}, {"status", "approved"}, {"note", ""}}, "POST",
         "/v0/teams/t/projects/p/reviews/r%3F1/resolve", {{"status", "approved"}, {"note", ""}}},
    });
}

TEST_F(TeamCommands, SharingStopsBeforeTheServerUntilProjectAndCanvasAreThere) {
    echo_unserved_routes();
    const auto share = [this] { return call("share_project_to_team", {{"teamId", "team-1"}}); };
    EXPECT_EQ(share(), error("no project is open"));
    open_project(kProject);
    EXPECT_EQ(share(), error("the shared project is absent from the local catalog"));
    register_project(std::nullopt);
    EXPECT_EQ(share(), error("this project has no canvas to share"));
    EXPECT_EQ(seen_count(), 0u);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(TeamCommands, ASharedProjectCarriesItsProvenanceOnlyAfterTheServerTookIt) {
    const std::string canvas = R"({"activeTabId":"a","tabs":[],"version":9})";
    register_project(canvas);
    stand_in_.script("POST", "/v0/teams/{}/projects",
                     {json_reply(403, "no seat"), json_reply(200, {{"shared", true}})});
    EXPECT_EQ(call("share_project_to_team", {{"teamId", " team-1 "}}), error("unexpected status 403: \"no seat\""));
    EXPECT_FALSE(fs::exists(marker()));

    EXPECT_EQ(call("share_project_to_team", {{"teamId", " team-1 "}}), answered({{"shared", true}}));
    const auto sent = requests("POST", "/v0/teams/ team-1 /projects");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target, "/v0/teams/%20team-1%20/projects");
    EXPECT_EQ(nlohmann::json::parse(sent[1].body),
              nlohmann::json({{"project_id", kProject}, {"name", "Film"}, {"canvas_envelope", nlohmann::json::parse(canvas)}}));
    EXPECT_EQ(read_all(marker()), "{\n  \"kind\": \"legacy-canvas-share\",\n  \"projectId\": \"" +
                                      std::string(kProject) + "\",\n  \"teamId\": \"team-1\",\n  \"version\": 1\n}\n");

    // A marker that cannot be written leaves the share standing.
    fs::remove(marker());
    fs::create_directories(marker());
    stand_in_.script("POST", "/v0/teams/{}/projects", {json_reply(200, {{"shared", 2}})});
    EXPECT_EQ(call("share_project_to_team", {{"teamId", "team-1"}}), answered({{"shared", 2}}));
}

TEST_F(TeamCommands, ProposalsBelongToTheExpectedProjectBeforeAndAfterTheAnswer) {
    echo_unserved_routes();
    const std::string id(kProject);
    const auto free_form = [&](std::string text, std::string name, std::string expected) {
        return call("project_propose_free_form_import",
                    {{"sourceText", std::move(text)}, {"sourceName", std::move(name)}, {"expectedProjectId", expected}});
    };
    EXPECT_EQ(free_form("x", "n", id), error("no project is open"));
    open_project(kProject);
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(free_form("x", "n", upper), error("the active project changed before the import request"));
    EXPECT_EQ(seen_count(), 0u);

    const std::string text_error = "pasted production text must be between 1 and 65536 bytes";
    const std::string name_error = "pasted production source name must be between 1 and 256 bytes";
    EXPECT_EQ(free_form(std::string(65537, 'a'), "n", id), error(text_error));
    EXPECT_EQ(free_form(" \n\t ", "", id), error(text_error));
    EXPECT_EQ(free_form("x", "  " + std::string(257, 'n') + " ", id), error(name_error));
    EXPECT_EQ(seen_count(), 0u);

    const std::string route = "/v0/collab/projects/" + id;
    expect_forwarded({
        {"project_propose_free_form_import",
         {{"sourceText", std::string(65536, 'a')}, {"sourceName", " " + std::string(256, 'n') + " "},
          {"expectedProjectId", id}},
         "POST", route + "/imports/free-form/proposal",
         {{"source_text", std::string(65536, 'a')}, {"source_name", std::string(256, 'n')}}},
        {"project_propose_shotgrid_import", {{"sgProjectId", -4}, {"expectedProjectId", id}}, "POST",
         route + "/sgbridge-import/propose", {{"sg_project_id", -4}}},
        {"project_propose_google_sheet_import", {{"sourceUrl", "  https://sheets/x  "}, {"expectedProjectId", id}},
         "POST", route + "/imports/google-sheets/proposal", {{"source_url", "https://sheets/x"}}},
        {"project_propose_google_sheet_import", {{"sourceUrl", "   "}, {"expectedProjectId", id}}, "POST",
         route + "/imports/google-sheets/proposal", {{"source_url", ""}}},
    });

    // The window moves to another project while the server answers.
    stand_in_.http().fallback([this](const test::HttpRequest&) -> std::optional<test::HttpReply> {
        open_project("11111111-2222-4333-8444-555555555555");
        return json_reply(200, {{"rows", 1}});
    });
    EXPECT_EQ(call("project_propose_shotgrid_import", {{"sgProjectId", 7}, {"expectedProjectId", id}}),
              error("the active project changed during the import request"));
}

}  // namespace
}  // namespace tavik::commands::testing
