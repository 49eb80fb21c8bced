// Project window launches against the fake shell, with the test playing the
// new window's page: claim, settle, and the ways a launch fails.

#include "project_windows/launches.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "commands/project_windows.hpp"
#include "project_windows/editor_windows.hpp"
#include "src/commands/project_windows/launch_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::commands::project_windows {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::LaunchTest;

bool called(const test::FakeShell& shell, const std::string& call) {
    const auto calls = shell.calls();
    return std::ranges::find(calls, call) != calls.end();
}

TEST_F(LaunchTest, ThePageClaimsOnceSettlesAndTheWindowTakesTheOpenersPlace) {
    auto launched = launch(open_path("/projects/cut"));
    const std::string label = built_window();
    EXPECT_TRUE(has_unclaimed_launches());
    EXPECT_EQ(shell.is_window_visible(label), false);  // built hidden

    const auto payload = take_project_window_launch(label);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->path, "/projects/cut");
    EXPECT_FALSE(take_project_window_launch(label));  // a reload after the claim gets nothing
    EXPECT_FALSE(has_unclaimed_launches());
    EXPECT_THAT(lifecycle_log(), HasSubstr("event=project-window-claimed label=" + label + " after="));

    ASSERT_TRUE(settle_project_window_launch(shell, label, std::nullopt));
    EXPECT_EQ(launched.get(), label);
    EXPECT_TRUE(called(shell, "show " + label));
    EXPECT_TRUE(called(shell, "focus " + label));
    EXPECT_TRUE(called(shell, "hide main"));
    EXPECT_EQ(sessions->foreground_label(), label);
    EXPECT_NE(sessions->for_window(label), nullptr);
    EXPECT_EQ(settle_project_window_launch(shell, label, std::nullopt).error(), kNoLaunchWaiting);
}

TEST_F(LaunchTest, EveryFailureLeavesNoWindowSessionOrEntry) {
    struct Case {
        const char* name;
        std::function<void(LaunchTest&, const std::string&, std::size_t)> page;
        std::string error;
        bool may_show = false;  // a settle before the claim may still show the window
    };
    const Case cases[] = {
        {"the page reports an error",
         [](LaunchTest& t, const std::string& label, std::size_t) {
             ASSERT_TRUE(take_project_window_launch(label));
             ASSERT_TRUE(settle_project_window_launch(t.shell, label, "The project is gone"));
         },
         "The project is gone"},
        {"the page settles without claiming",
         [](LaunchTest& t, const std::string& label, std::size_t) {
             ASSERT_TRUE(settle_project_window_launch(t.shell, label, std::nullopt));
         },
         std::string(kClosedBeforeOpened), true},
        {"the page never claims",
         [](LaunchTest& t, const std::string&, std::size_t launches) { t.clock->expire(launches); },
         std::string(kDidNotRespond)},
        {"the window closes before the claim",
         [](LaunchTest& t, const std::string& label, std::size_t) { discard_project_window(t.shell, label); },
         std::string(kClosedBeforeOpened)},
        {"the window closes after the claim",
         [](LaunchTest& t, const std::string& label, std::size_t) {
             ASSERT_TRUE(take_project_window_launch(label));
             discard_project_window(t.shell, label);
         },
         std::string(kWindowClosed)},
    };
    std::size_t launches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto launched = launch(open_path("/projects/cut"));
        const std::string label = built_window();
        c.page(*this, label, ++launches);
        const auto result = launched.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(shell.has_window(label));
        EXPECT_EQ(sessions->for_window(label), nullptr);
        EXPECT_FALSE(launch_progress(label));
        if (!c.may_show) {
            EXPECT_FALSE(called(shell, "show " + label));
        }
        // The progress figures are there only while the launch still had its entry.
        EXPECT_THAT(lifecycle_log(), HasSubstr("event=project-window-failed label=" + label));
        EXPECT_THAT(lifecycle_log(), HasSubstr(" error=" + c.error));
    }
    EXPECT_FALSE(has_unclaimed_launches());
}

TEST_F(LaunchTest, FromTheHomeWindowTheNewWindowIsMaximisedFirst) {
    auto launched = launch(open_path("/projects/cut"), "project-manager");
    const std::string label = built_window();
    ASSERT_TRUE(take_project_window_launch(label));
    ASSERT_TRUE(settle_project_window_launch(shell, label, std::nullopt));
    ASSERT_TRUE(launched.get());
    const auto calls = shell.calls();
    const auto maximize = std::ranges::find(calls, "maximize " + label);
    const auto show = std::ranges::find(calls, "show " + label);
    ASSERT_NE(maximize, calls.end());
    EXPECT_LT(maximize, show);
    EXPECT_TRUE(called(shell, "hide project-manager"));
}

TEST_F(LaunchTest, ABackgroundLaunchStaysHiddenAndBelongsToTheCommandLine) {
    auto launched = launch(open_path("/projects/cut"), "main", /*background=*/true);
    const std::string label = built_window();
    EXPECT_TRUE(shell.window(label)->devtools_off);
    EXPECT_TRUE(external->owns_window(label));
    ASSERT_TRUE(take_project_window_launch(label));
    ASSERT_TRUE(settle_project_window_launch(shell, label, std::nullopt));
    EXPECT_EQ(launched.get(), label);
    EXPECT_EQ(shell.is_window_visible(label), false);
    EXPECT_FALSE(called(shell, "show " + label));
    EXPECT_EQ(sessions->foreground_label(), "main");

    discard_project_window(shell, label);
    EXPECT_FALSE(external->owns_window(label));
}

TEST_F(LaunchTest, ProgressTellsHowFarThePageHasLoaded) {
    auto launched = launch(open_path("/projects/cut"));
    const std::string label = built_window();
    clock->advance(std::chrono::milliseconds(120));
    shell.load_page(label, /*finished=*/false);
    clock->advance(std::chrono::milliseconds(30));
    EXPECT_EQ(launch_progress(label), "after=150ms page_started=120ms page_finished=-");
    shell.load_page(label, /*finished=*/true);
    EXPECT_EQ(launch_progress(label), "after=150ms page_started=120ms page_finished=150ms");
    EXPECT_FALSE(launch_progress("editor-999"));
    clock->expire(1);
    EXPECT_EQ(launched.get().error(), kDidNotRespond);
    EXPECT_THAT(lifecycle_log(), HasSubstr("label=" + label +
                                           " after=150ms page_started=120ms page_finished=150ms error="));
}

TEST_F(LaunchTest, AWindowTheShellRefusesFailsTheLaunch) {
    shell.fail_next("create", "no display");
    const auto result = launch(open_path("/projects/cut")).get();
    EXPECT_EQ(result.error(), "could not create a project window: no display");
    for (const auto& [label, session] : sessions->windows()) EXPECT_EQ(label, "main");
}

TEST_F(LaunchTest, TheCommandsCarryThePayloadBetweenTheWindows) {
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    auto call = [&](std::string command, nlohmann::json args, std::string window) {
        auto recorder = std::make_shared<ipc::testing::Recorder>();
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(std::move(command), std::move(args),
                                                               std::move(window), &shell, *recorder)));
        return recorder;
    };
    EXPECT_EQ(ipc::testing::show(call("open_project_window", nlohmann::json::object(), "main")->wait()),
              "error:\"open_project_window needs a project id or a path\"");

    auto opening = call("open_project_window",
                        {{"projectId", "6c1e4c52-7d0e-4d7a-9a55-0d1f9e3e2b10"}, {"hubDestination", {{"tab", 2}}}},
                        "main");
    const std::string label = built_window();
    EXPECT_EQ(ipc::testing::show(call("take_project_window_launch", nlohmann::json::object(), label)->wait()),
              "json:{\"projectId\":\"6c1e4c52-7d0e-4d7a-9a55-0d1f9e3e2b10\",\"path\":null,\"newProject\":null,"
              "\"workspace\":null,\"chatExpanded\":false,\"hubDestination\":{\"tab\":2}}");
    EXPECT_EQ(ipc::testing::show(call("take_project_window_launch", nlohmann::json::object(), label)->wait()),
              "json:null");
    EXPECT_EQ(ipc::testing::show(call("settle_project_window_launch", nlohmann::json::object(), label)->wait()),
              "json:null");
    EXPECT_EQ(ipc::testing::show(opening->wait()), "json:\"" + label + "\"");

    auto creating = call("create_project_window", {{"project", {{"name", "New cut"}, {"width", 1920}}}}, label);
    const std::string created = built_window(1);
    EXPECT_EQ(ipc::testing::show(call("take_project_window_launch", nlohmann::json::object(), created)->wait()),
              "json:{\"projectId\":null,\"path\":null,\"newProject\":{\"name\":\"New cut\",\"width\":1920,"
              "\"height\":null,\"fps\":null,\"parentPath\":null,\"team\":null,\"sync\":false},"
              "\"workspace\":null,\"chatExpanded\":false,\"hubDestination\":null}");
    EXPECT_EQ(ipc::testing::show(
                  call("settle_project_window_launch", {{"error", "Name taken"}}, created)->wait()),
              "json:null");
    EXPECT_EQ(ipc::testing::show(creating->wait()), "error:\"Name taken\"");
    EXPECT_EQ(ipc::testing::show(
                  call("create_project_window", {{"project", {{"width", 1}}}}, "main")->wait())
                  .find("missing field `name`") != std::string::npos,
              true);
}

}  // namespace
}  // namespace tavik::commands::project_windows
