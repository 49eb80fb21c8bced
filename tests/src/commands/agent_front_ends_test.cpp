// The agent's IPC front ends over stand-in services: the look sheet's
// labels and answer, the workspace-root check before a local document is
// saved, and the change list handed through unchanged.

#include "commands/agent_front_ends.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::agent_tools {
namespace {

using Json = nlohmann::json;

TEST(LookLabels, FramesAtTheRoundedRateOrSeconds) {
    struct Case {
        const char* name;
        std::vector<double> moments;
        std::optional<double> fps;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"25 fps", {3725.5, -2.0, 0.0}, 25.0, {"01:02:05:12", "00:00:02:00", "00:00:00:00"}},
        {"23.976 counts 24 frames a second", {1.5, 0.99}, 23.976, {"00:00:01:12", "00:00:00:23"}},
        {"0.4 fps counts one frame a second", {3.7, 61.2}, 0.4, {"00:00:03:00", "00:01:01:00"}},
        {"no rate", {1.5, -0.25}, std::nullopt, {"1.50s", "-0.25s"}},
        {"a zero rate is no rate", {2.0}, 0.0, {"2.00s"}},
        {"ten hours", {36000.04}, 25.0, {"10:00:00:01"}},
    };
    for (const auto& c : cases) EXPECT_EQ(look_labels(c.moments, c.fps), c.labels) << c.name;
}

FrontEndServices stand_in_services(double fps, std::vector<LookSheet> sheets, std::optional<Json> shots) {
    FrontEndServices s;
    s.load_source = [fps](std::string path) -> runtime::Task<Result<types::MediaItem>> {
        if (path == "/missing.mov") co_return std::unexpected(TavikError::internal("cannot open /missing.mov"));
        types::MediaItem item;
        item.file_path = path;
        item.media_info.fps = fps;
        co_return item;
    };
    s.video_look = [sheets](types::MediaItem, std::string) -> runtime::Task<Result<std::vector<LookSheet>>> {
        co_return sheets;
    };
    s.shot_list = [shots](std::string) -> runtime::Task<std::optional<Json>> { co_return shots; };
    return s;
}

TEST(AgentLookSheet, FirstSheetWithLabelsAndShots) {
    const auto services = stand_in_services(25, {{"/tmp/look-a.png", {0.5, 3725.5}}, {"/tmp/look-b.png", {9}}},
                                            Json{{"shots", Json::array({{{"start", 0}}})}});
    auto answer = runtime::block_on(look_sheet_answer(services, "/m/a.mov"));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->dump(), R"({"labels":["00:00:00:12","01:02:05:12"],"moments":[0.5,3725.5],)"
                              R"("path":"/tmp/look-a.png","shots":[{"start":0}]})");

    auto no_shots = runtime::block_on(look_sheet_answer(stand_in_services(0, {{"/p.png", {1.5}}}, std::nullopt), "/m"));
    ASSERT_TRUE(no_shots) << no_shots.error().to_string();
    EXPECT_EQ(no_shots->dump(), R"({"labels":["1.50s"],"moments":[1.5],"path":"/p.png","shots":[]})");

    auto empty = runtime::block_on(look_sheet_answer(stand_in_services(25, {}, std::nullopt), "/m"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), TavikError::internal("video look returned no picture").to_string());
    auto missing = runtime::block_on(look_sheet_answer(services, "/missing.mov"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("cannot open /missing.mov"), std::string::npos);
}

// The page is handed the first sheet only; the sheets after it are deleted
// rather than left in the stills folder under names nobody holds.
TEST(AgentLookSheet, TheSheetsNotHandedOutAreRemoved) {
    test::ScratchDir dir("agent-look-sheet");
    std::vector<std::filesystem::path> files;
    for (const char* name : {"look-1.png", "look-2.png", "look-3.png"}) {
        files.push_back(dir.path() / name);
        std::ofstream(files.back()) << "sheet";
    }
    const auto services = stand_in_services(
        25, {{files[0].string(), {0, 1}}, {files[1].string(), {2, 3}}, {files[2].string(), {4}}}, std::nullopt);
    auto answer = runtime::block_on(look_sheet_answer(services, "/m/a.mov"));
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->at("path"), files[0].string());
    EXPECT_EQ(answer->at("moments"), Json::array({0, 1}));
    EXPECT_TRUE(std::filesystem::exists(files[0]));
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_FALSE(std::filesystem::exists(files[2]));
}

TEST(AgentSaveLocalDocument, WritesOnlyUnderTheExpectedRoot) {
    std::vector<std::string> created;
    FrontEndServices s;
    s.workspace_root = []() -> runtime::Task<Result<std::filesystem::path>> {
        co_return std::filesystem::path("/projects/film");
    };
    s.create_document = [&created](std::string name, std::string text) -> runtime::Task<Result<std::string>> {
        created.push_back(name + ":" + text);
        co_return std::string(R"({"ok":true})");
    };
    auto moved = runtime::block_on(save_local_document(s, "notes", "hi", "/projects/film/"));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().to_string(), "Agent tool rejected: active project changed");
    EXPECT_TRUE(created.empty());

    auto saved = runtime::block_on(save_local_document(s, "notes", "hi", "/projects/film"));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, R"({"ok":true})");
    EXPECT_EQ(created, (std::vector<std::string>{"notes:hi"}));

    s.workspace_root = []() -> runtime::Task<Result<std::filesystem::path>> {
        co_return std::unexpected(TavikError::internal("no project"));
    };
    EXPECT_FALSE(runtime::block_on(save_local_document(s, "notes", "hi", "/projects/film")));
    EXPECT_EQ(created.size(), 1u);
}

TEST(AgentApplyChanges, PassesTheRequestAndTheOutcomeThrough) {
    FrontEndServices s;
    Json seen;
    s.apply_changes = [&seen](Json request) -> runtime::Task<Result<Json>> {
        seen = request;
        co_return Json{{"applied", 2}, {"verified", true}};
    };
    auto applied = runtime::block_on(apply_changes_front(s, Json{{"operations", Json::array()}}));
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(*applied, (Json{{"applied", 2}, {"verified", true}}));
    EXPECT_EQ(seen, (Json{{"operations", Json::array()}}));
    s.apply_changes = [](Json) -> runtime::Task<Result<Json>> { co_return std::unexpected(not_built("x")); };
    auto failed = runtime::block_on(apply_changes_front(s, Json::object()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), not_built("x").to_string());
}

TEST(AgentFrontEnds, TheCommandsAnswerThroughTheDispatcher) {
    auto state = state::app::AppState::create(types::ProjectState{}, 10);
    ipc::testing::FakeApp app;
    state::manage_project_sessions(app.managed(), std::make_shared<state::ProjectSessions>(state));
    ipc::CommandDispatcher dispatcher;
    auto registered = register_front_end_commands(dispatcher);
    ASSERT_TRUE(registered) << registered.error().to_string();
    const auto call = [&](std::string command, const Json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(std::move(command), args, "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    };
    // A request without its title does not read: nothing runs.
    const std::string applied = call("agent_apply_changes", Json{{"request", Json::object()}});
    EXPECT_TRUE(applied.starts_with("error:")) << applied;
    EXPECT_NE(applied.find("title"), std::string::npos) << applied;
    // An unsaved project has no workspace root: nothing is written.
    const std::string saved =
        call("agent_save_local_document_cmd", Json{{"name", "n"}, {"text", "t"}, {"expectedProjectRoot", "/x"}});
    EXPECT_TRUE(saved.starts_with("error:")) << saved;
    const std::string unread = call("agent_save_local_document_cmd", Json{{"name", "n"}});
    EXPECT_TRUE(unread.starts_with("error:")) << unread;
}

}  // namespace
}  // namespace tavik::commands::agent_tools
