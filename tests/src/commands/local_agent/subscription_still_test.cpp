// AI-studio stills on the subscription through the dispatcher: the window's
// project must be the page's, generating says it is unavailable, and a
// stored still is found only when it decodes and lies inside the project.

#include "commands/local_agent/look.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/project/workspace_detect.hpp"
#include "ipc/dispatch.hpp"
#include "local_agent/image_route.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_agent {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class SubscriptionStill : public ::testing::Test {
protected:
    void SetUp() override {
        const auto registered = register_look_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
        root_ = dir_.path() / "Film";
        fs::create_directories(root_ / ".tavik");
        const fs::path entry = root_ / ".tavik" / "project.tavik";
        std::ofstream(entry) << "project {}\n";
        // The session records the layout the disk shows, as opening does.
        const auto mode = project::detect_workspace_storage_mode(entry);
        runtime::block_on([](state::app::AppState& s, std::string path,
                             std::optional<state::app::ProjectStorageMode> recorded) -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.file_path = std::move(path);
            }
            auto layout = co_await s.project.storage_mode.write();
            *layout = recorded;
        }(sessions_->main()->state(), entry.string(), mode ? std::optional(*mode) : std::nullopt));
    }

    std::string call(const std::string& command, const json& args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, args, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string recover(const std::string& task, const fs::path& expected) {
        return call("recover_ai_studio_still_on_subscription",
                    {{"taskId", task}, {"expectedProjectRoot", expected.string()}});
    }
    fs::path results() const { return root_ / ".tavik" / "ai-studio" / "media" / "results"; }
    static std::string found(const fs::path& path) { return "json:" + json(path.string()).dump(); }
    void make_png(const fs::path& path) {
        fs::create_directories(path.parent_path());
        const std::string command = "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=8x6 -frames:v 1 '" +
                                    path.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    test::ScratchDir dir_{"subscription-still"};
    test::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_.path() / "cache").string()};
    test::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
    fs::path root_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(SubscriptionStill, GeneratingPassesTheProjectCheckThenSaysItIsUnavailable) {
    const std::string unavailable =
        "error:" + json{{"code", "Internal"},
                        {"details", std::string(tavik::local_agent::image_route::kImageGenerationUnavailable)}}
                       .dump();
    // An empty prompt and a size no picture may have still get the same text.
    EXPECT_EQ(call("generate_ai_studio_still_on_subscription",
                   {{"taskId", "t1"}, {"prompt", ""}, {"size", "7x7"}, {"expectedProjectRoot", root_.string()}}),
              unavailable);
    fs::create_directories(dir_.path() / "Other");
    const std::string changed = call("generate_ai_studio_still_on_subscription",
                                     {{"taskId", "t1"}, {"prompt", "p"}, {"size", "auto"},
                                      {"references", {"r.png"}}, {"styleReference", true},
                                      {"expectedProjectRoot", (dir_.path() / "Other").string()}});
    EXPECT_NE(changed.find("project changed while rendering the still"), std::string::npos) << changed;
    const std::string missing = call("generate_ai_studio_still_on_subscription",
                                     {{"taskId", "t1"}, {"prompt", "p"}, {"size", "auto"},
                                      {"expectedProjectRoot", (dir_.path() / "Gone").string()}});
    EXPECT_NE(missing.find("\"Io\""), std::string::npos) << missing;
    EXPECT_FALSE(fs::exists(results())) << "nothing is written";
}

TEST_F(SubscriptionStill, RecoverFindsADecodableStillUnderTheTasksSafeName) {
    EXPECT_EQ(recover("a/b", root_), "json:null") << "no results folder yet";
    make_png(results() / "a_b.png");
    // Both ids name the one file; so does a link to the project folder.
    EXPECT_EQ(recover("a/b", root_), found(results() / "a_b.png"));
    EXPECT_EQ(recover("a:b", root_), found(results() / "a_b.png"));
    fs::create_symlink(root_, dir_.path() / "link");
    EXPECT_EQ(recover("a:b", dir_.path() / "link"), found(results() / "a_b.png"));

    std::ofstream(results() / "empty.png").flush();
    EXPECT_EQ(recover("empty", root_), "json:null") << "a zero-byte still";
    std::ofstream(results() / "junk.png") << "not a picture";
    EXPECT_EQ(recover("junk", root_), "json:null");
    fs::create_directories(results() / "folder.png");
    EXPECT_NE(recover("folder", root_).find("\"Io\""), std::string::npos);
}

TEST_F(SubscriptionStill, AStillThatLeadsOutOfTheProjectIsRefused) {
    make_png(dir_.path() / "elsewhere" / "x.png");
    fs::create_directories(results());
    fs::create_symlink(dir_.path() / "elsewhere" / "x.png", results() / "out.png");
    const std::string answer = recover("out", root_);
    EXPECT_NE(answer.find("leads outside the project"), std::string::npos) << answer;
    // The entry file gone: the workspace no longer holds.
    fs::remove(root_ / ".tavik" / "project.tavik");
    const std::string moved = recover("a_b", root_);
    EXPECT_NE(moved.find("the project moved or its workspace changed while rendering the still"), std::string::npos)
        << moved;
}

TEST_F(SubscriptionStill, AWindowWithoutAProjectHasNothingToRecover) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path.reset();
    }(sessions_->main()->state()));
    const std::string answer = recover("t", root_);
    EXPECT_NE(answer.find("no project is open"), std::string::npos) << answer;
}

}  // namespace
}  // namespace tavik::commands::local_agent
