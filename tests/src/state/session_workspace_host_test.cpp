// The session workspace commands through the dispatcher, on a shell without
// a display: a save measures the real windows, and the next launch puts
// them back where they stood.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/session_workspace_resume.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::state::session_workspace {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class SessionWorkspaceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        reset_resume_state();
        ASSERT_TRUE(register_commands(dispatcher_));
        fs::create_directories(project_ / ".tavik");
        std::ofstream(project_ / ".tavik" / "project.tavik") << "";
        runtime::block_on([](app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
            auto id = co_await s.project.project_id.write();
            *id = types::project_model::ProjectId::random();
        }(*sessions_->main()->shared_state(), (project_ / ".tavik" / "project.tavik").string()));
        manage_project_sessions(shell_.managed(), sessions_);
        shell_.set_displays({platform::Display{"DP-1", {0, 0}, {2560, 1440}, {0, 0}, {2560, 1440}, 1}});
    }
    void TearDown() override { reset_resume_state(); }

    std::string call(const std::string& command, Json body = Json::object(), const std::string& label = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(command, std::move(body), label, &shell_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string file() const { return (scratch_.path() / "data" / "tavik" / "session-workspace.json").string(); }

    test::ScratchDir scratch_{"workspace-commands"};
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    fs::path project_ = scratch_.path() / "Cut";
    test::FakeShell& shell_ = test::FakeShell::make({"main", "project-manager"});
    std::shared_ptr<ProjectSessions> sessions_ =
        std::make_shared<ProjectSessions>(app::testing::make_main_state("Cut"));
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(SessionWorkspaceCommands, ASavedWindowComesBackWhereItStood) {
    shell_.update_window("main", [](test::FakeWindow& w) {
        w.visible = true;
        w.position = {300, 200};
        w.inner = {1400, 900};
    });
    EXPECT_EQ(call("session_workspace_checkpoint_targets"), R"(json:["main"])");
    const Json workspace = {
        {"windows", Json::array({{{"label", "main"},
                                  {"snapshot",
                                   {{"schema_version", 1},
                                    {"project_path", (project_ / ".tavik" / "project.tavik").string()},
                                    {"playhead_time", 7.5}}},
                                  {"layout", "ignored"}}})},
        {"foreground_label", "main"},
        {"home_visible", false}};
    ASSERT_EQ(call("save_session_workspace", {{"workspace", workspace}, {"terminal", false}}), "json:null");
    EXPECT_EQ(test::shell_output("jq -c '.windows[0] | [.snapshot.project_path, .layout.x, .layout.y, .layout.width, "
                                 ".layout.height, .layout.monitor_name]' " +
                                 test::shell_quote(file())),
              Json::array({project_.string(), 300, 200, 1400, 900, "DP-1"}).dump() + "\n");

    // The next launch: the project is open again in "main", which stands
    // elsewhere now.
    reset_resume_state();
    shell_.update_window("main", [](test::FakeWindow& w) {
        w.position = {0, 0};
        w.inner = {1000, 700};
    });
    EXPECT_EQ(call("load_session_workspace"),
              R"(json:{"windows":[],"foreground_label":"main","home_visible":false,"next_launch":"restore"})");
    const std::string snapshot = call("load_project_session_snapshot", {{"projectPath", project_.string() + "/"}});
    EXPECT_NE(snapshot.find(R"("playhead_time":7.5)"), std::string::npos) << snapshot;
    ASSERT_EQ(call("complete_session_workspace_resume"), "json:null");
    const auto main = shell_.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->position, (platform::Point{300, 200}));
    EXPECT_EQ(main->inner, (platform::Extent{1400, 900}));
    EXPECT_EQ(call("load_session_workspace"), "json:null");
    EXPECT_EQ(call("load_project_session_snapshot", {{"projectPath", project_.string()}}), "json:null");
}

TEST_F(SessionWorkspaceCommands, AClosedWindowStopsTheSave) {
    const Json workspace = {{"windows", Json::array({{{"label", "editor-5"},
                                                      {"snapshot",
                                                       {{"schema_version", 1},
                                                        {"project_path", project_.string()},
                                                        {"playhead_time", 0}}}}})},
                            {"foreground_label", "editor-5"},
                            {"home_visible", false}};
    EXPECT_EQ(call("save_session_workspace", {{"workspace", workspace}, {"terminal", true}}),
              R"(error:"An open project window disappeared before checkpoint")");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(call("save_session_workspace", {{"workspace", workspace}}).rfind("error:", 0), 0u);
    EXPECT_EQ(call("release_session_workspace_checkpoint"), "json:null");
}

}  // namespace
}  // namespace tavik::state::session_workspace
