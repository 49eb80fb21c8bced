#include "state/session_workspace.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../ipc/ipc_test_support.hpp"
#include "platform/launch_mode.hpp"
#include "state/session_workspace_json.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::state::session_workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

json snapshot_of(const fs::path& project, int schema = 1) {
    return {{"schema_version", schema}, {"project_path", project.string()}, {"playhead_time", 2.5}};
}

json layout_json() {
    return {{"x", 10}, {"y", 20}, {"width", 1280}, {"height", 720}, {"visible", true},
            {"minimized", false}, {"maximized", false}, {"fullscreen", false}};
}

class SessionWorkspaceFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project_a_);
        fs::create_directories(project_b_);
        release_session_workspace_checkpoint();
    }
    void TearDown() override { release_session_workspace_checkpoint(); }

    fs::path file() const { return scratch_.path() / "session-workspace.json"; }
    fs::path data_file() const { return scratch_.path() / "data" / "tavik" / WORKSPACE_FILE_NAME; }

    test::ScratchDir scratch_{"session-workspace"};
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    fs::path project_a_ = scratch_.path() / "A";
    fs::path project_b_ = scratch_.path() / "B";
};

// A committed restart checkpoint refuses later saves until it is released;
// releasing a clear freeze changes nothing.
TEST(CheckpointFreeze, RefusesSavesUntilReleased) {
    release_session_workspace_checkpoint();
    EXPECT_TRUE(save_allowed());
    release_session_workspace_checkpoint();
    EXPECT_TRUE(save_allowed());

    freeze_checkpoint();
    auto refused = save_allowed();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "A restart checkpoint has already been committed");

    release_session_workspace_checkpoint();
    EXPECT_TRUE(save_allowed());
    EXPECT_FALSE(CHECKPOINT_FROZEN.load());
}

// What a launch is offered from the file: after a normal quit nothing but
// the home window; otherwise every window whose snapshot is of this schema
// and whose project still exists.
TEST_F(SessionWorkspaceFile, LoadKeepsOnlyWindowsALaunchCanReopen) {
    const json windows = json::array({
        {{"label", "main"}, {"snapshot", snapshot_of(project_a_)}},
        {{"label", "editor-1"}, {"snapshot", snapshot_of(project_b_, 2)}},
        {{"label", "editor-2"}, {"snapshot", snapshot_of(scratch_.path() / "gone")}},
        {{"label", "editor-3"}, {"snapshot", snapshot_of(project_b_)}},
    });
    write_file(file(), json{{"windows", windows}, {"foreground_label", "editor-2"}, {"home_visible", false}}.dump());
    auto restored = load_at(file());
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->windows.size(), 2u);
    EXPECT_EQ(restored->windows[0].label, "main");
    EXPECT_EQ(restored->windows[1].label, "editor-3");
    // The dropped foreground is left for the reduction to repair.
    EXPECT_EQ(restored->foreground_label, "editor-2");
    EXPECT_FALSE(restored->home_visible);
    EXPECT_EQ(restored->next_launch, NextLaunch::restore);
    // The file itself reads whole.
    EXPECT_EQ(read_at(file())->windows.size(), 4u);

    write_file(file(), json{{"windows", windows}, {"foreground_label", "main"}, {"home_visible", false},
                            {"next_launch", "project_hub"}}
                           .dump());
    auto after_quit = load_at(file());
    ASSERT_TRUE(after_quit);
    EXPECT_TRUE(after_quit->windows.empty());
    EXPECT_EQ(after_quit->foreground_label, "project-manager");
    EXPECT_TRUE(after_quit->home_visible);
    EXPECT_EQ(after_quit->next_launch, NextLaunch::project_hub);
}

// Which files read at all, and what a bad layout costs: only the layout.
TEST_F(SessionWorkspaceFile, ReadingRefusesMalformedFilesButNotBadLayouts) {
    const std::string window = R"({"label":"main","snapshot":)" + snapshot_of(project_a_).dump();
    const struct {
        std::string name;
        std::string text;
        bool reads;
        bool has_layout;
    } cases[] = {
        {"no next_launch", R"({"windows":[)" + window + R"(}],"foreground_label":"main","home_visible":true})",
         true, false},
        {"unknown next_launch",
         R"({"windows":[],"foreground_label":"main","home_visible":true,"next_launch":"later"})", false, false},
        {"missing home_visible", R"({"windows":[],"foreground_label":"main"})", false, false},
        {"duplicate key", R"({"windows":[],"foreground_label":"main","foreground_label":"x","home_visible":true})",
         false, false},
        {"window without snapshot", R"({"windows":[{"label":"main"}],"foreground_label":"main","home_visible":true})",
         false, false},
        {"unknown keys", R"({"windows":[],"foreground_label":"main","home_visible":true,"extra":[1]})", true, false},
        {"layout a number",
         R"({"windows":[)" + window + R"(,"layout":7}],"foreground_label":"main","home_visible":true})", true,
         false},
        {"layout without fullscreen",
         R"({"windows":[)" + window +
             R"(,"layout":{"x":1,"y":2,"width":3,"height":4,"visible":true,"minimized":false,"maximized":false}}],"foreground_label":"main","home_visible":true})",
         true, false},
        {"layout of width 0",
         R"({"windows":[)" + window +
             R"(,"layout":{"x":1,"y":2,"width":0,"height":4,"visible":true,"minimized":false,"maximized":false,"fullscreen":false}}],"foreground_label":"main","home_visible":true})",
         true, false},
        {"layout as an array",
         R"({"windows":[)" + window +
             R"(,"layout":[1,2,3,4,true,false,false,false,"DP-1",5,6]}],"foreground_label":"main","home_visible":true})",
         true, true},
        {"good layout",
         R"({"windows":[)" + window + R"(,"layout":)" + layout_json().dump() +
             R"(}],"foreground_label":"main","home_visible":true})",
         true, true},
        {"not JSON", "{", false, false},
    };
    for (const auto& c : cases) {
        write_file(file(), c.text);
        auto read = read_at(file());
        ASSERT_EQ(read.has_value(), c.reads) << c.name;
        if (!read || read->windows.empty()) continue;
        EXPECT_EQ(read->windows[0].layout.has_value(), c.has_layout) << c.name;
    }
    EXPECT_FALSE(read_at(scratch_.path() / "absent.json"));
}

// The page's argument may give records as arrays of their values.
TEST(SessionWorkspaceRecords, TheArgumentMayUseTheArrayForm) {
    const json argument = json::array(
        {json::array({json::array({"main", json::array({1, "/p", nullptr, nullptr, 4.0}), nullptr})}), "main",
         false});
    auto workspace = tavik::json::from_value<SessionWorkspace>(argument);
    ASSERT_TRUE(workspace) << workspace.error().to_string();
    ASSERT_EQ(workspace->windows.size(), 1u);
    EXPECT_EQ(workspace->windows[0].snapshot.playhead_time, 4.0);
    EXPECT_EQ(workspace->next_launch, NextLaunch::restore);
}

// The writer: normal project paths, pretty JSON without a final newline,
// absent optional layout keys left out rather than null.
TEST_F(SessionWorkspaceFile, SaveWritesNormalPathsAndOnlyPresentLayoutKeys) {
    fs::create_directories(project_a_ / ".tavik");
    write_file(project_a_ / ".tavik" / "project.tavik", "");
    SessionWorkspace workspace;
    workspace.foreground_label = "main";
    SessionWindow window;
    window.label = "main";
    window.snapshot.project_path = (project_a_ / ".tavik" / "project.tavik").string();
    WindowLayout layout{.x = 1, .y = 2, .width = 800, .height = 600, .visible = true};
    layout.monitor_name = "HDMI-1";
    window.layout = layout;
    workspace.windows.push_back(window);
    window.label = "editor-1";
    window.snapshot.project_path = project_b_.string() + "//";
    window.layout.reset();
    workspace.windows.push_back(window);

    ASSERT_TRUE(runtime::block_on(save_at(file(), workspace)));
    const std::string text = read_text(file());
    EXPECT_EQ(text.rfind("{\n  \"windows\": [\n", 0), 0u) << text;
    EXPECT_NE(text.back(), '\n');
    const auto paths = test::shell_output("jq -c '[.windows[].snapshot.project_path]' " + test::shell_quote(file().string()));
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, json::array({project_a_.string(), project_b_.string()}).dump() + "\n");
    const auto layout_keys = test::shell_output(
        "jq -c '[.windows[] | .layout | if . == null then null else keys_unsorted end]' " +
                                                test::shell_quote(file().string()));
    ASSERT_TRUE(layout_keys);
    EXPECT_EQ(*layout_keys,
              R"([["x","y","width","height","visible","minimized","maximized","fullscreen","monitor_name"],null])"
              "\n");
    EXPECT_EQ(test::shell_output("jq -r '.next_launch' " + test::shell_quote(file().string())), "restore\n");
    // A window without layout has no key at all; the record reads back equal
    // apart from the normal paths.
    EXPECT_EQ(test::shell_output("jq '.windows[1] | has(\"layout\")' " + test::shell_quote(file().string())),
              "false\n");
    auto back = read_at(file());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->windows[0].layout, layout);
}

// What of a workspace belongs to the user, as a table.
TEST(UserWorkspace, DropsCommandLineWindowsAndRepairsTheFront) {
    auto workspace_of = [](std::vector<std::string> labels, std::string foreground, bool home_visible) {
        SessionWorkspace workspace;
        for (auto& label : labels) workspace.windows.push_back({std::move(label), {}, std::nullopt});
        workspace.foreground_label = std::move(foreground);
        workspace.home_visible = home_visible;
        return workspace;
    };
    const OwnsWindow cli_owns = [](std::string_view label) { return label.starts_with("editor-9"); };
    const struct {
        std::string name;
        SessionWorkspace given;
        std::vector<std::string> labels;
        std::string foreground;
        bool home_visible;
    } cases[] = {
        {"foreground names no window", workspace_of({"editor-1", "editor-2"}, "editor-7", false),
         {"editor-1", "editor-2"}, "editor-1", false},
        {"every window held by the command line", workspace_of({"editor-90", "editor-91"}, "editor-90", false), {},
         "project-manager", true},
        {"home in front with windows left", workspace_of({"main", "editor-90"}, "project-manager", false), {"main"},
         "project-manager", false},
        {"foreground held by the command line", workspace_of({"main", "editor-90"}, "editor-90", false), {"main"},
         "main", false},
        {"kept foreground", workspace_of({"main", "editor-2"}, "editor-2", false), {"main", "editor-2"}, "editor-2",
         false},
    };
    for (const auto& c : cases) {
        const SessionWorkspace user = user_workspace(c.given, cli_owns);
        std::vector<std::string> labels;
        for (const auto& window : user.windows) labels.push_back(window.label);
        EXPECT_EQ(labels, c.labels) << c.name;
        EXPECT_EQ(user.foreground_label, c.foreground) << c.name;
        EXPECT_EQ(user.home_visible, c.home_visible) << c.name;
        EXPECT_EQ(user.next_launch, c.given.next_launch) << c.name;
    }
}

// A normal quit keeps the saved windows, sends the next launch to the home
// window and freezes the checkpoint; without an earlier file it writes an
// empty workspace. A background launch writes nothing.
TEST_F(SessionWorkspaceFile, NormalQuitRecordsTheHomeWindowForTheNextLaunch) {
    ipc::testing::FakeApp app;
    ASSERT_TRUE(runtime::block_on(record_normal_quit(&app)));
    EXPECT_TRUE(CHECKPOINT_FROZEN.load());
    EXPECT_EQ(json::parse(read_text(data_file())),
              json::parse(R"({"windows":[],"foreground_label":"project-manager","home_visible":true,"next_launch":"project_hub"})"));

    release_session_workspace_checkpoint();
    write_file(data_file(), json{{"windows", json::array({{{"label", "main"}, {"snapshot", snapshot_of(project_a_)}}})},
                                 {"foreground_label", "main"},
                                 {"home_visible", false}}
                                .dump());
    ASSERT_TRUE(runtime::block_on(record_normal_quit(&app)));
    EXPECT_EQ(test::shell_output("jq -c '[.windows[].label, .foreground_label, .home_visible, .next_launch]' " +
                                 test::shell_quote(data_file().string())),
              R"(["main","main",false,"project_hub"])"
              "\n");
    // A commit freezes even a plain save; release lets the page save again.
    EXPECT_FALSE(save_allowed());
    release_session_workspace_checkpoint();
    EXPECT_TRUE(save_allowed());

    const std::string before = read_text(data_file());
    ipc::testing::FakeApp background;
    background.managed().manage(std::make_shared<launch_mode::LaunchMode>(true));
    EXPECT_FALSE(holds_user_session(&background));
    ASSERT_TRUE(runtime::block_on(record_normal_quit(&background)));
    EXPECT_EQ(read_text(data_file()), before);
    EXPECT_FALSE(CHECKPOINT_FROZEN.load());
}

TEST_F(SessionWorkspaceFile, ACheckpointIsAFileNotAFolder) {
    ipc::testing::FakeApp app;
    EXPECT_FALSE(has_workspace_checkpoint(&app));
    fs::create_directories(data_file());
    EXPECT_FALSE(has_workspace_checkpoint(&app));
    fs::remove(data_file());
    write_file(data_file(), "{}");
    EXPECT_TRUE(has_workspace_checkpoint(&app));
}

}  // namespace
}  // namespace tavik::state::session_workspace
