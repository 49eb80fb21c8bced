#include "commands/collab/shared_project_commands.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/collab_provenance.hpp"
#include "runtime/runtime.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "support/product_server/shared_project_routes.hpp"
#include "types/project.hpp"
#include "types/project_model/ids.hpp"
#include "types/project_model/project_record.hpp"

namespace tavik::commands::testing {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using nlohmann::json;
using types::project_model::ProjectId;

constexpr std::string_view kTeamProject = "4f0c2a9e-8b1d-4c3a-9e27-5d6b8a0f1c42";
const json kEnvelope = {{"version", 4}, {"activeTabId", "a"}, {"tabs", json::array()}};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SharedProjectCommands : public ServerCommandFixture {
protected:
    void SetUp() override {
        start(&collab::register_shared_project_commands);
        sign_in();
        shared_ = test::StandInSharedProjects::install(stand_in_);
        catalog_ = state::LocalProjectCatalog::initialize(scratch_.path() / "catalog");
        ASSERT_TRUE(catalog_.available());
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_)));
        window_ = state::app::testing::make_main_state("Home");
        sessions_ = std::make_shared<state::ProjectSessions>(window_);
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    std::string open_shared(std::string_view id, const std::string& name, const std::string& team) {
        return call("open_shared_project",
                    {{"projectId", id}, {"name", name}, {"teamId", team}, {"ownershipKind", "granted"}});
    }
    std::optional<ProjectId> window_project_id() {
        return runtime::block_on([](std::shared_ptr<state::app::AppState> s) -> runtime::Task<std::optional<ProjectId>> {
            auto held = co_await s->project.project_id.read();
            co_return *held;
        }(window_));
    }

    repo::SqliteProjectRepository& repository() { return **catalog_.repository(); }
    fs::path shared_root() const { return scratch_.path() / "home" / "Tavik"; }

    // A folder registered in the catalogue for `id`.
    fs::path register_folder(std::string_view id, const std::string& name) {
        const fs::path folder = scratch_.path() / "elsewhere" / name;
        fs::create_directories(folder / ".tavik");
        types::project_model::ProjectRecord record;
        record.id = *ProjectId::parse(id);
        record.display_name = name;
        EXPECT_TRUE(repository().register_project(record, folder));
        return folder;
    }

    std::string prepare(std::string_view id, const std::string& name, const std::string& team) {
        return call("prepare_shared_project", {{"projectId", id}, {"name", name}, {"teamId", team}});
    }

    // The team project `id` of team-1 on the stand-in, ready, with
    // portable settings.
    void put_owned_project(std::string_view id) {
        types::ProjectState project;
        project.project_info.name = "Owned";
        const json state =
            project::project_sync_catalog::portable_project_settings_state(project, *ProjectId::parse(id));
        test::StandInTeamProject team_project;
        team_project.project_id = std::string(id);
        team_project.team_id = "team-1";
        team_project.name = "Owned";
        team_project.sync_state = "ready";
        team_project.project_state = state.dump();
        team_project.canvas = kEnvelope.dump();
        stand_in_.put_team_project(team_project);
    }

    test::ScopedEnv home_{"TAVIK_PROJECT_HOME_OVERRIDE", (scratch_.path() / "home").string()};
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("not yet");
    std::shared_ptr<test::StandInSharedProjects> shared_;
    std::shared_ptr<state::app::AppState> window_;
    std::shared_ptr<state::ProjectSessions> sessions_;
};

TEST_F(SharedProjectCommands, GrantsAndReviewsReachTheirRoutesWithEachIdOneSegment) {
    EXPECT_EQ(call("team_set_project_grant",
                   {{"teamId", "t/1"}, {"projectId", "p?2"}, {"userId", "u#3"}, {"level", "edit"}}),
              answered({{"level", "edit"}, {"user_id", "u#3"}}));
    EXPECT_EQ(call("team_set_project_grant", {{"teamId", "t/1"}, {"projectId", "p?2"}, {"userId", "u4"}, {"level", ""}}),
              answered({{"level", ""}, {"user_id", "u4"}}));
    EXPECT_EQ(shared_->grants("t/1", "p?2"),
              json({{"grants", {{{"level", "edit"}, {"user_id", "u#3"}}, {{"level", ""}, {"user_id", "u4"}}}}}));
    const auto put = requests("PUT", "/v0/teams/t/1/projects/p?2/grants/u#3");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].target, "/v0/teams/t%2F1/projects/p%3F2/grants/u%233");
    EXPECT_EQ(json::parse(put[0].body), json({{"level", "edit"}}));

    // Without a level, or with null, the grant goes and no body is sent.
    EXPECT_EQ(call("team_set_project_grant", {{"teamId", "t/1"}, {"projectId", "p?2"}, {"userId", "u4"}}),
              answered({{"removed", true}}));
    EXPECT_EQ(call("team_set_project_grant",
                   {{"teamId", "t/1"}, {"projectId", "p?2"}, {"userId", "u#3"}, {"level", nullptr}}),
              answered({{"removed", true}}));
    const auto removed = requests("DELETE", "/v0/teams/t/1/projects/p?2/grants/u4");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].body, "");
    EXPECT_EQ(call("team_project_grants", {{"teamId", "t/1"}, {"projectId", "p?2"}}), answered({{"grants", json::array()}}));
    EXPECT_EQ(call("team_set_project_grant", {{"teamId", "t"}, {"projectId", "p"}, {"userId", "nobody"}}),
              error("unexpected status 404: {\"detail\":\"no such grant\"}"));

    shared_->add_review("t", "p", {{"review_id", "r1"}});
    EXPECT_EQ(call("team_reviews", {{"teamId", "t"}, {"projectId", "p"}}),
              answered({{"reviews", {{{"review_id", "r1"}}}}}));
    EXPECT_EQ(call("team_reviews", {{"teamId", ".."}, {"projectId", "p"}}).rfind("error:", 0), 0u);
}

TEST_F(SharedProjectCommands, AccessClassifiesAnOwnedProjectAndStampsAKnownShare) {
    // Not shared: the body of the 404 is named.
    stand_in_.script("GET", "/v0/collab/projects/{}/teams", {test::HttpReply{404, "gone", "text/plain"}});
    EXPECT_EQ(call("project_access", {{"projectId", kTeamProject}}), error("project_not_shared: gone"));

    // Owned by a team: the catalogue must know the project to classify it.
    const json owned = {{"teams", {{{"ownership_kind", "owned"}, {"team_id", "team-1"}}}}};
    shared_->set_access(std::string(kTeamProject), owned);
    const std::string unregistered = call("project_access", {{"projectId", kTeamProject}});
    EXPECT_EQ(unregistered.rfind("error:", 0), 0u) << unregistered;
    const fs::path folder = register_folder(kTeamProject, "Film");
    EXPECT_EQ(call("project_access", {{"projectId", kTeamProject}}), answered(owned));
    const auto entries = repository().list_project_entries();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].ownership, repo::CatalogProjectOwnership::team("team-1"));
    // Asked again: already this team's, still answered.
    EXPECT_EQ(call("project_access", {{"projectId", kTeamProject}}), answered(owned));
    EXPECT_FALSE(fs::exists(folder / ".tavik" / "legacy-canvas-share.json"));

    // A share with a known folder is stamped on every query.
    const json granted = {{"teams", {{{"ownership_kind", "granted"}, {"team_id", " team-9 "}}}}};
    shared_->set_access(std::string(kTeamProject), granted);
    EXPECT_EQ(call("project_access", {{"projectId", kTeamProject}}), answered(granted));
    EXPECT_TRUE(collab::is_legacy_canvas_share(folder, *ProjectId::parse(kTeamProject)));
    EXPECT_EQ(json::parse(slurp(folder / ".tavik" / "legacy-canvas-share.json"))["teamId"], "team-9");
}

TEST_F(SharedProjectCommands, SharedCanvasIsTheServersAnswer) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    EXPECT_EQ(call("fetch_shared_canvas", {{"projectId", kTeamProject}}), answered({{"envelope", kEnvelope}}));
    EXPECT_EQ(call("fetch_shared_canvas", {{"projectId", "other"}}),
              error("unexpected status 404: {\"detail\":\"project is not shared\"}"));
}

TEST_F(SharedProjectCommands, PreparingAShareMakesRegistersAndThenReusesOneFolder) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    EXPECT_EQ(prepare(kTeamProject, "My:Show", "team-2"), error("Project is not shared to the selected team"));
    EXPECT_FALSE(fs::exists(shared_root()));

    fs::create_directories(shared_root() / "My-Show");  // someone's folder of that name
    const fs::path folder = shared_root() / "My-Show 1";
    EXPECT_EQ(prepare(kTeamProject, "My:Show", " team-1"), error("Project is not shared to the selected team"));
    EXPECT_EQ(prepare(kTeamProject, "My:Show", "team-1"), answered(folder.string()));
    EXPECT_EQ(slurp(folder / ".tavik" / "ai-studio" / "space-graph.json"), kEnvelope.dump(2));
    const std::string meta = slurp(folder / ".tavik" / "meta.json");
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ(meta.back(), '\n');
    EXPECT_EQ(json::parse(meta)["project_id"], kTeamProject);
    EXPECT_TRUE(collab::is_legacy_canvas_share(folder, *ProjectId::parse(kTeamProject)));
    auto location = repository().resolve_project_location(*ProjectId::parse(kTeamProject));
    ASSERT_TRUE(location && *location);
    EXPECT_EQ(fs::canonical(**location), fs::canonical(folder));

    // The second preparation finds the registered folder and makes no other.
    EXPECT_EQ(prepare(kTeamProject, "My:Show", "team-1"), answered(folder.string()));
    EXPECT_FALSE(fs::exists(shared_root() / "My-Show 2"));
    EXPECT_TRUE(fs::exists(shared_root() / "My-Show"));
}

// A project registered at the path the new folder gets, its folder deleted
// by hand, does not stop the preparation.
TEST_F(SharedProjectCommands, AStaleEntryAtTheNewPathGivesWay) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    const fs::path folder = shared_root() / "Film";
    fs::create_directories(folder / ".tavik");
    types::project_model::ProjectRecord record;
    record.id = *ProjectId::parse("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
    record.display_name = "Gone";
    ASSERT_TRUE(repository().register_project(record, folder));
    fs::remove_all(folder);

    EXPECT_EQ(prepare(kTeamProject, "Film", "team-1"), answered(folder.string()));
    auto location = repository().resolve_project_location(*ProjectId::parse(kTeamProject));
    ASSERT_TRUE(location && *location);
    EXPECT_EQ(fs::weakly_canonical(**location), fs::weakly_canonical(folder));

    // This project's own folder deleted by hand: prepared again in its place.
    fs::remove_all(folder);
    EXPECT_EQ(prepare(kTeamProject, "Film", "team-1"), answered(folder.string()));
    EXPECT_TRUE(fs::exists(folder / ".tavik" / "legacy-canvas-share.json"));
}

TEST_F(SharedProjectCommands, TwoPreparationsTogetherShareOneFolder) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    const json args = {{"projectId", kTeamProject}, {"name", "Film"}, {"teamId", "team-1"}};
    ipc::testing::Recorder first;
    ipc::testing::Recorder second;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("prepare_shared_project", args, "main", &app_, first)));
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("prepare_shared_project", args, "main", &app_, second)));
    const std::string path = answered((shared_root() / "Film").string());
    EXPECT_EQ(ipc::testing::show(first.wait()), path);
    EXPECT_EQ(ipc::testing::show(second.wait()), path);
    EXPECT_FALSE(fs::exists(shared_root() / "Film 1"));
}

TEST_F(SharedProjectCommands, PreparingAnOwnedProjectWritesItsSettingsCanvasAndTeam) {
    put_owned_project(kTeamProject);
    EXPECT_EQ(prepare(kTeamProject, "Owned", "team-2"), error("the project does not belong to the selected team"));
    EXPECT_FALSE(fs::exists(shared_root()));
    const fs::path folder = shared_root() / "Owned";
    EXPECT_EQ(prepare(kTeamProject, "Owned", "team-1"), answered(folder.string()));
    EXPECT_TRUE(fs::exists(folder / ".tavik" / "project.tavik"));
    EXPECT_EQ(slurp(folder / ".tavik" / "ai-studio" / "space-graph.json"), kEnvelope.dump(2));
    const json meta = json::parse(slurp(folder / ".tavik" / "meta.json"));
    EXPECT_EQ(meta["project_id"], kTeamProject);
    EXPECT_FALSE(fs::exists(folder / ".tavik" / "legacy-canvas-share.json"));
    const auto entries = repository().list_project_entries();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].ownership, repo::CatalogProjectOwnership::team("team-1"));
    EXPECT_EQ(meta.dump().find("team-1") != std::string::npos, true) << meta.dump();
}

TEST_F(SharedProjectCommands, ASignInChangedWhileMaterialisingTakesTheNewFolderAway) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    // The canvas is answered, and meanwhile the account signs out.
    stand_in_.add_route("GET", "/v0/collab/projects/{}/canvas", [](const test::HttpRequest&) {
        server::identity_cache::clear();
        return test::json_reply(200, {{"envelope", kEnvelope}});
    });
    EXPECT_EQ(prepare(kTeamProject, "Film", "team-1"), error("Team project account or connection changed"));
    EXPECT_TRUE(fs::exists(shared_root()));
    EXPECT_FALSE(fs::exists(shared_root() / "Film"));
    auto location = repository().resolve_project_location(*ProjectId::parse(kTeamProject));
    ASSERT_TRUE(location);
    EXPECT_FALSE(*location);
}

TEST_F(SharedProjectCommands, AKnownFolderOfAnotherAccountIsLeftAlone) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    const fs::path folder = register_folder(kTeamProject, "Theirs");
    const auto id = *ProjectId::parse(kTeamProject);
    const std::string refused = error("This Team Project belongs to a different account or connection");
    repo::SqliteProjectSync sync(*catalog_.repository());
    ASSERT_TRUE(sync.set_project_sync_mode(id, repo::ProjectSyncMode::synced("acct-b"),
                                                   std::string_view(stand_in_.base_url())));
    EXPECT_EQ(prepare(kTeamProject, "Theirs", "team-1"), refused);
    EXPECT_FALSE(fs::exists(folder / ".tavik" / "legacy-canvas-share.json"));

    // This account on another server: refused the same way.
    ASSERT_TRUE(sync.set_project_sync_mode(id, repo::ProjectSyncMode::synced("acct-a"),
                                           std::string_view("http://127.0.0.1:9")));
    EXPECT_EQ(prepare(kTeamProject, "Theirs", "team-1"), refused);

    // Local only: reused, stamped, nothing new made.
    ASSERT_TRUE(sync.set_project_sync_mode(id, repo::ProjectSyncMode::local_only(), std::nullopt));
    EXPECT_EQ(prepare(kTeamProject, "Theirs", "team-1"), answered(folder.string()));
    EXPECT_TRUE(collab::is_legacy_canvas_share(folder, id));
    EXPECT_FALSE(fs::exists(shared_root()));
}

TEST_F(SharedProjectCommands, OpeningAShareWithoutAFolderMaterialisesStampsAndOpensIt) {
    EXPECT_EQ(open_shared("not-a-uuid", "X", "team-1"), error("the server sent an unusable project id: not-a-uuid"));
    stand_in_.script("GET", "/v0/collab/projects/{}/bootstrap", {test::json_reply(500, "down")});
    EXPECT_EQ(open_shared(kTeamProject, "Film", "team-1"), error("unexpected status 500: \"down\""));
    EXPECT_FALSE(fs::exists(shared_root()));

    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    const std::string opened = open_shared(kTeamProject, "Film", " team-1 ");
    ASSERT_EQ(opened.rfind("json:", 0), 0u) << opened;
    const fs::path folder = shared_root() / "Film";
    EXPECT_EQ(json::parse(slurp(folder / ".tavik" / "legacy-canvas-share.json"))["teamId"], "team-1");
    EXPECT_EQ(slurp(folder / ".tavik" / "ai-studio" / "space-graph.json"), kEnvelope.dump(2));
    EXPECT_EQ(window_project_id(), ProjectId::parse(kTeamProject));
    // No access query on this road: the canvas request is the server's check.
    EXPECT_TRUE(requests("GET", "/v0/collab/projects/" + std::string(kTeamProject) + "/teams").empty());
}

TEST_F(SharedProjectCommands, AKnownShareOpensOnlyWhenTheServerGrantsItToTheSelectedTeam) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    const fs::path folder = shared_root() / "Film";
    ASSERT_EQ(prepare(kTeamProject, "Film", "team-1"), answered(folder.string()));
    fs::remove(folder / ".tavik" / "legacy-canvas-share.json");

    // Listed only as the owner: not a share of that team.
    shared_->set_access(std::string(kTeamProject),
                        {{"teams", {{{"ownership_kind", "owned"}, {"team_id", "team-1"}}}}});
    EXPECT_EQ(open_shared(kTeamProject, "Film", "team-1"), error("the project is not shared to the selected team"));
    EXPECT_FALSE(fs::exists(folder / ".tavik" / "legacy-canvas-share.json"));

    shared_->set_access(std::string(kTeamProject),
                        {{"teams", {{{"ownership_kind", "granted"}, {"team_id", "team-1"}}}}});
    const std::string opened = open_shared(kTeamProject, "Film", "team-1");
    ASSERT_EQ(opened.rfind("json:", 0), 0u) << opened;
    EXPECT_TRUE(collab::is_legacy_canvas_share(folder, *ProjectId::parse(kTeamProject)));
    EXPECT_EQ(window_project_id(), ProjectId::parse(kTeamProject));
    EXPECT_FALSE(fs::exists(shared_root() / "Film 1"));
}

// An open beside a preparation of a share that is new here: the second to
// run finds the first one's folder, so one copy is made and registered.
TEST_F(SharedProjectCommands, AnOpenBesideAPreparationMakesOneFolder) {
    shared_->share(std::string(kTeamProject), "team-1", kEnvelope);
    shared_->set_access(std::string(kTeamProject),
                        {{"teams", {{{"ownership_kind", "granted"}, {"team_id", "team-1"}}}}});
    const json open_args = {{"projectId", kTeamProject}, {"name", "Film"}, {"teamId", "team-1"},
                            {"ownershipKind", "granted"}};
    const json prepare_args = {{"projectId", kTeamProject}, {"name", "Film"}, {"teamId", "team-1"}};
    ipc::testing::Recorder opening;
    ipc::testing::Recorder preparing;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call("open_shared_project", open_args, "main", &app_, opening)));
    ASSERT_TRUE(
        dispatcher_.invoke(ipc::testing::make_call("prepare_shared_project", prepare_args, "main", &app_, preparing)));
    const std::string opened = ipc::testing::show(opening.wait());
    ASSERT_EQ(opened.rfind("json:", 0), 0u) << opened;
    const fs::path folder = shared_root() / "Film";
    EXPECT_EQ(ipc::testing::show(preparing.wait()), answered(folder.string()));
    EXPECT_FALSE(fs::exists(shared_root() / "Film 1"));
    auto location = repository().resolve_project_location(*ProjectId::parse(kTeamProject));
    ASSERT_TRUE(location && *location);
    EXPECT_EQ(fs::weakly_canonical(**location), fs::weakly_canonical(folder));
}

TEST_F(SharedProjectCommands, AConfiguredLocalTeamProjectOpensWithoutTheServer) {
    put_owned_project(kTeamProject);
    const fs::path folder = shared_root() / "Owned";
    ASSERT_EQ(prepare(kTeamProject, "Owned", "team-1"), answered(folder.string()));
    const auto id = *ProjectId::parse(kTeamProject);
    ASSERT_TRUE(repo::SqliteProjectSync(*catalog_.repository())
                    .set_project_sync_mode(id, repo::ProjectSyncMode::synced("acct-a"),
                                           std::string_view(stand_in_.base_url())));
    stand_in_.clear_requests();
    EXPECT_EQ(open_shared(kTeamProject, "Owned", "team-2"), error("the project does not belong to the selected team"));
    const std::string opened = open_shared(kTeamProject, "Owned", "team-1");
    ASSERT_EQ(opened.rfind("json:", 0), 0u) << opened;
    EXPECT_EQ(window_project_id(), id);
    EXPECT_TRUE(stand_in_.requests().empty());
}

}  // namespace
}  // namespace tavik::commands::testing
