// Project windows on the real GTK shell under a real window manager
// (openbox on a virtual X display): the swap of a launch, the full-screen
// hand-over and a layout put back on its named monitor, checked with wmctrl
// and xprop as the window manager sees them. The test plays the new
// windows' pages. Without a display it skips.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "project_windows/editor_windows.hpp"
#include "project_windows/launches.hpp"
#include "platform/app_definition.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/shell.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/session_workspace_layout.hpp"
#include "types/project.hpp"

namespace tavik {
namespace {

platform::Shell* g_shell = nullptr;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

struct Managed {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window manager's record of the window titled `title`, if it manages one.
std::optional<Managed> managed_window(const std::string& title) {
    std::istringstream lines(run("wmctrl -lG"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Managed window;
        std::string desktop;
        std::string host;
        fields >> window.id >> desktop >> window.x >> window.y >> window.width >> window.height >> host;
        std::string rest;
        std::getline(fields, rest);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        if (rest == title) return window;
    }
    return std::nullopt;
}

template <typename Check>
bool eventually(Check check) {
    for (int i = 0; i < 100; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string title_of(const std::string& label) { return "tavik-x11 " + label; }

// Launches a window from `opener`, titles it, claims and settles it.
std::string launch_from(const std::string& opener) {
    platform::Shell& shell = *g_shell;
    const std::vector<std::string> before = shell.window_labels();
    auto launched = std::async(std::launch::async, [&shell, opener] {
        commands::project_windows::ProjectWindowLaunch payload;
        payload.path = "/projects/x11";
        return runtime::block_on(commands::project_windows::launch_project_window(shell, payload, opener, false));
    });
    std::string label;
    EXPECT_TRUE(eventually([&] {
        for (const std::string& l : shell.window_labels()) {
            if (std::ranges::find(before, l) == before.end()) label = l;
        }
        return !label.empty();
    }));
    EXPECT_TRUE(shell.set_window_title(label, title_of(label)));
    EXPECT_TRUE(commands::project_windows::take_project_window_launch(label));
    EXPECT_TRUE(commands::project_windows::settle_project_window_launch(shell, label, std::nullopt));
    EXPECT_EQ(launched.get(), label);
    return label;
}

class ProjectWindowsX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_shell == nullptr) GTEST_SKIP() << "no display";
    }
};

TEST_F(ProjectWindowsX11, ALaunchedWindowTakesTheOpenersPlaceAndTheOpenerLeaves) {
    platform::Shell& shell = *g_shell;
    ASSERT_TRUE(shell.set_window_title("main", title_of("main")));
    ASSERT_TRUE(shell.set_inner_size("main", {1000, 640}));
    ASSERT_TRUE(shell.set_outer_position("main", {150, 90}));
    ASSERT_TRUE(shell.show_window("main"));
    std::optional<Managed> before;
    ASSERT_TRUE(eventually([&] {
        before = managed_window(title_of("main"));
        return before && before->width == 1000 && before->x >= 150;
    }));

    const std::string label = launch_from("main");
    std::optional<Managed> after;
    ASSERT_TRUE(eventually([&] {
        after = managed_window(title_of(label));
        return after && after->width == before->width && after->height == before->height &&
               after->x == before->x && after->y == before->y;
    })) << "main at " << before->x << "," << before->y << " " << before->width << "x" << before->height;
    EXPECT_TRUE(eventually([&] { return !managed_window(title_of("main")); }));  // hidden: unmapped
    EXPECT_EQ(shell.managed().get<state::ProjectSessions>()->foreground_label(), label);
}

TEST_F(ProjectWindowsX11, FromAFullScreenWindowTheNextOneIsFullScreen) {
    platform::Shell& shell = *g_shell;
    const std::string first = launch_from("main");
    ASSERT_TRUE(shell.set_fullscreen(first, true));
    ASSERT_TRUE(eventually([&] { return shell.window_flags(first).value().fullscreen; }));

    const std::string second = launch_from(first);
    ASSERT_TRUE(eventually([&] {
        const auto window = managed_window(title_of(second));
        return window && run("xprop -id " + window->id + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") !=
                             std::string::npos;
    }));
    EXPECT_TRUE(eventually([&] { return !managed_window(title_of(first)); }));
    ASSERT_TRUE(shell.set_fullscreen(second, false));
}

TEST_F(ProjectWindowsX11, ALayoutComesBackOnItsNamedMonitor) {
    platform::Shell& shell = *g_shell;
    const auto displays = shell.displays();
    ASSERT_TRUE(displays);
    // The right-hand monitor of the two the script sets up; an X server that
    // keeps its one output-based monitor offers that one.
    std::optional<platform::Display> monitor;
    for (const platform::Display& d : *displays) {
        if (d.name && (!monitor || *d.name == "RIGHT")) monitor = d;
    }
    if (!monitor) GTEST_SKIP() << "the X server names no monitor";

    const std::string label = launch_from("main");
    ASSERT_TRUE(shell.set_inner_size(label, {1000, 700}));
    ASSERT_TRUE(shell.set_outer_position(label, {monitor->position.x + 300, 200}));
    std::optional<Managed> placed;
    ASSERT_TRUE(eventually([&] {
        placed = managed_window(title_of(label));
        return placed && placed->x >= monitor->position.x + 300;
    }));
    const auto layout = state::session_workspace::window_layout::capture(shell, label);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->monitor_name, monitor->name);
    EXPECT_EQ(layout->monitor_offset_x, layout->x - monitor->position.x / monitor->scale);

    // Elsewhere now; the saved offset on that monitor brings it back.
    ASSERT_TRUE(shell.set_outer_position(label, {monitor->position.x + 20, 20}));
    ASSERT_TRUE(eventually([&] {
        const auto window = managed_window(title_of(label));
        return window && window->x < placed->x;
    }));
    const state::session_workspace::window_layout::RestoreTarget target{*layout, label, true};
    std::promise<std::optional<std::string>> restored;
    shell.run_on_main([&] {
        restored.set_value(state::session_workspace::window_layout::restore(shell, std::span(&target, 1), false));
    });
    EXPECT_EQ(restored.get_future().get(), std::nullopt);
    EXPECT_TRUE(eventually([&] {
        const auto window = managed_window(title_of(label));
        return window && window->x == placed->x && window->y == placed->y && window->width == 1000;
    }));
}

}  // namespace
}  // namespace tavik

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") == nullptr) return RUN_ALL_TESTS();
    // The shell's folders (window state, page storage) stay out of the user's.
    std::string home = (std::filesystem::temp_directory_path() / "tavik-x11-XXXXXX").string();
    if (::mkdtemp(home.data()) != nullptr) {
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    }
    int result = 1;
    tavik::platform::AppDefinition definition;
    definition.args = {"tavik-app"};
    definition.invoke = [](tavik::platform::Shell&, tavik::ipc::IpcCall call) {
        call.reply.answer(tavik::ipc::AnswerError{R"("not served in this test")"});
    };
    definition.setup = [&result](tavik::platform::Shell& shell) {
        tavik::g_shell = &shell;
        auto sessions = std::make_shared<tavik::state::ProjectSessions>(tavik::state::app::AppState::create(
            tavik::types::ProjectState{}, tavik::state::app::DEFAULT_UNDO_LIMIT));
        tavik::state::manage_project_sessions(shell.managed(), sessions);
        std::thread([&result, &shell] {
            result = RUN_ALL_TESTS();
            shell.end_process(result);
        }).detach();
    };
    tavik::platform::gtk::run_app(std::move(definition));
    return result;
}
