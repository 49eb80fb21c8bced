// Window layouts: the project key, capturing a window's frame (the normal
// frame of a maximised or minimised one from the window-state file), which
// open window gets which saved layout, and putting windows back display by
// display.

#include "state/session_workspace_layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "state/session_workspace_layout_json.hpp"
#include "support/fake_shell.hpp"
#include "utils/json/value.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::state::session_workspace {
namespace {

namespace fs = std::filesystem;
namespace wl = window_layout;
using test::FakeShell;
using test::FakeWindow;

platform::Display display(std::optional<std::string> name, platform::Point at, platform::Extent size, double scale) {
    return {std::move(name), at, size, at, size, scale};
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tavik-layout-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

fs::path make_project(const fs::path& root) {
    fs::create_directories(root / ".tavik");
    std::ofstream(root / ".tavik" / "project.tavik") << "{}";
    return root;
}

WindowLayout layout_at(double x, double y, double width, double height) {
    WindowLayout layout;
    layout.x = x;
    layout.y = y;
    layout.width = width;
    layout.height = height;
    layout.visible = true;
    return layout;
}

TEST(ProjectKey, OneFolderHowEverItIsSpelled) {
    TempFolder temp;
    const fs::path project = make_project(temp.path() / "Cut");
    const std::string canonical = fs::canonical(project).string();
    fs::create_directory_symlink(project, temp.path() / "link");
    const std::string spellings[] = {project.string(), project.string() + "/",
                                     (project / ".tavik" / "project.tavik").string(),
                                     (temp.path() / "link").string()};
    for (const std::string& spelling : spellings) EXPECT_EQ(wl::project_key(spelling), canonical) << spelling;
    const std::string missing = (temp.path() / "Gone").string();
    EXPECT_EQ(wl::project_key(missing + "/"), missing);
}

TEST(WindowLayoutRecord, OptionalDisplayKeysAreLeftOutAndBadFramesAreInvalid) {
    WindowLayout layout = layout_at(10, 20, 800, 600);
    layout.monitor_name = "DP-1";
    EXPECT_EQ(json::to_text(layout).value(),
              R"({"x":10.0,"y":20.0,"width":800.0,"height":600.0,"visible":true,"minimized":false,"maximized":false,)"
              R"("fullscreen":false,"monitor_name":"DP-1"})");
    auto back = json::from_value<WindowLayout>(*json::parse_value(R"([1,2,3,4,true,false,true,false])"));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_TRUE(back->maximized);
    EXPECT_FALSE(json::from_value<WindowLayout>(*json::parse_value(R"({"x":1,"y":2,"width":3,"height":4})")));
    EXPECT_TRUE(layout.valid());
    EXPECT_FALSE(layout_at(0, 0, 0, 600).valid());
    layout.monitor_offset_x = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(layout.valid());
}

TEST(NormalGeometry, TheRestoredFrameOfAWindowStateEntry) {
    const auto entry = [](const char* text) { return nlohmann::json::parse(text); };
    const auto plain = entry(R"({"width":1600,"height":1000,"x":200,"y":100,"prev_x":0,"prev_y":0})");
    EXPECT_EQ(wl::normal_geometry(plain, 2), (wl::Geometry{100, 50, 800, 500}));
    const auto maximised =
        entry(R"({"width":1600,"height":1000,"x":0,"y":0,"prev_x":300.5,"prev_y":40,"maximized":true})");
    EXPECT_EQ(wl::normal_geometry(maximised, 1), (wl::Geometry{300.5, 40, 1600, 1000}));
    EXPECT_FALSE(wl::normal_geometry(plain, 0));
    EXPECT_FALSE(wl::normal_geometry(plain, std::nan("")));
    EXPECT_FALSE(wl::normal_geometry(entry(R"({"width":"1600","height":1000,"x":0,"y":0})"), 1));
    EXPECT_FALSE(wl::normal_geometry(entry(R"({"width":0,"height":1000,"x":0,"y":0})"), 1));
    EXPECT_FALSE(wl::normal_geometry(entry(R"({"width":10,"height":10,"prev_x":0,"maximized":true})"), 1));
    EXPECT_FALSE(wl::normal_geometry(entry("{}"), 1));
}

class CaptureTest : public ::testing::Test {
protected:
    void write_window_state(const nlohmann::json& states) {
        std::ofstream(utils::config_dir().value() / ".window-state.json") << states.dump();
    }
    void TearDown() override { fs::remove(utils::config_dir().value() / ".window-state.json"); }

    FakeShell& shell = FakeShell::make({"main", "editor-1"});
};

TEST_F(CaptureTest, AFrameInPointsWithItsOffsetOnItsDisplay) {
    shell.set_displays({display("DP-1", {0, 0}, {2560, 1440}, 1), display("DP-2", {2560, 0}, {5120, 2880}, 2)});
    shell.update_window("editor-1", [](FakeWindow& w) {
        w.scale = 2;
        w.position = {2660, 100};
        w.inner = {2000, 1200};
        w.visible = true;
        w.fullscreen = true;  // full screen alone keeps the frame it has
    });
    const auto layout = wl::capture(shell, "editor-1");
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->x, 1330);
    EXPECT_EQ(layout->y, 50);
    EXPECT_EQ(layout->width, 1000);
    EXPECT_EQ(layout->monitor_name, "DP-2");
    EXPECT_EQ(layout->monitor_offset_x, 50);
    EXPECT_EQ(layout->monitor_offset_y, 50);
    EXPECT_TRUE(layout->fullscreen && layout->visible && !layout->maximized);
    EXPECT_EQ(shell.window_state_saves(), 0u);

    // Off every display: no display keys.
    shell.update_window("editor-1", [](FakeWindow& w) { w.position = {-9000, 0}; });
    const auto lost = wl::capture(shell, "editor-1");
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->monitor_name || lost->monitor_offset_x || lost->monitor_offset_y);
}

TEST_F(CaptureTest, MaximisedAndMinimisedWindowsKeepTheirNormalFrame) {
    write_window_state({{"editor-1", {{"width", 1600}, {"height", 1000}, {"x", 0}, {"y", 0}, {"prev_x", 240},
                                      {"prev_y", 120}, {"maximized", true}}}});
    shell.update_window("editor-1", [](FakeWindow& w) {
        w.scale = 2;
        w.maximized = true;
        w.inner = {5000, 2800};
    });
    const auto layout = wl::capture(shell, "editor-1");
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ((wl::Geometry{layout->x, layout->y, layout->width, layout->height}), (wl::Geometry{120, 60, 800, 500}));
    EXPECT_TRUE(layout->maximized);
    EXPECT_EQ(shell.window_state_saves(), 1u);  // the service wrote its file first

    shell.update_window("main", [](FakeWindow& w) { w.minimized = true; });
    EXPECT_EQ(wl::capture(shell, "main").error(), "A minimized window has no saved normal frame");
    shell.fail_next("save states", "state service unavailable");
    EXPECT_EQ(wl::capture(shell, "editor-1").error(), "state service unavailable");
}

TEST_F(CaptureTest, NeverAPartialLayout) {
    shell.fail_next("flags", "window gone away");
    EXPECT_EQ(wl::capture(shell, "editor-1").error(), "window gone away");
    shell.update_window("editor-1", [](FakeWindow& w) { w.inner = {0, 800}; });
    EXPECT_EQ(wl::capture(shell, "editor-1").error(), "Invalid native project window frame");
    EXPECT_EQ(wl::capture(shell, "editor-9").error(), "editor-9 window not found");
}

TEST(Plan, EachProjectOnceForItsFirstOpenWindow) {
    TempFolder temp;
    const std::string a = make_project(temp.path() / "A").string();
    const std::string b = make_project(temp.path() / "B").string();
    const std::string c = make_project(temp.path() / "C").string();
    const wl::SavedWindow saved[] = {
        {"main", a, layout_at(1, 1, 800, 600)},
        {"editor-4", b + "/", layout_at(2, 2, 800, 600)},
        {"editor-5", b, layout_at(3, 3, 800, 600)},
        {"editor-6", c, std::nullopt},
        {"editor-7", c, layout_at(4, 4, 800, 600)},
    };
    const wl::OpenProject open[] = {
        {"editor-1", b + "/.tavik/project.tavik"}, {"main", a}, {"editor-2", b}, {"editor-3", c},
        {"editor-8", (temp.path() / "D").string()},
    };
    const auto targets = wl::plan(saved, "editor-4", open);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], (wl::RestoreTarget{layout_at(2, 2, 800, 600), "editor-1", true}));
    EXPECT_EQ(targets[1], (wl::RestoreTarget{layout_at(1, 1, 800, 600), "main", false}));
}

class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell.set_displays({display("DP-1", {0, 0}, {1920, 1080}, 1), display("DP-2", {3000, 0}, {1920, 1080}, 1)});
    }
    static wl::RestoreTarget target(std::string label, WindowLayout layout, bool foreground = false) {
        return {std::move(layout), std::move(label), foreground};
    }
    std::vector<std::string> calls_for(const std::string& label) const {
        std::vector<std::string> out;
        for (const std::string& call : shell.calls()) {
            if (call.ends_with(" " + label) || call.find(" " + label + " ") != std::string::npos) out.push_back(call);
        }
        return out;
    }
    FakeShell& shell = FakeShell::make({"main", "project-manager", "editor-1", "editor-2"});
};

TEST_F(RestoreTest, TheSameDisplayWhereverItMovedElseTheGlobalPlace) {
    WindowLayout on_dp2 = layout_at(2100, 90, 1000, 700);
    on_dp2.monitor_name = "DP-2";
    on_dp2.monitor_offset_x = 100;  // saved when DP-2 stood at x 2000
    on_dp2.monitor_offset_y = 90;
    WindowLayout on_gone = on_dp2;
    on_gone.monitor_name = "HDMI-9";
    on_gone.x = 200;
    ASSERT_FALSE(wl::restore(shell, std::vector{target("editor-1", on_dp2), target("editor-2", on_gone)}, false));
    EXPECT_EQ(shell.window("editor-1")->position, (platform::Point{3100, 90}));
    EXPECT_EQ(shell.window("editor-2")->position, (platform::Point{200, 90}));
    const std::vector<std::string> calls{"unminimize editor-1", "unfullscreen editor-1", "unmaximize editor-1",
                                         "size editor-1 1000 700", "move editor-1 3100 90", "show editor-1"};
    EXPECT_EQ(calls_for("editor-1"), calls);
    EXPECT_TRUE(shell.calls().back() != "focus editor-1");  // no foreground target: no focus
}

TEST_F(RestoreTest, SmallFramesGrowToTheMinimumAndStatesComeBack) {
    WindowLayout small = layout_at(10, 10, 400, 300);
    small.maximized = true;
    small.minimized = true;
    ASSERT_FALSE(wl::restore(shell, std::vector{target("editor-1", small, true)}, false));
    EXPECT_EQ(shell.window("editor-1")->inner, (platform::Extent{960, 640}));
    const std::vector<std::string> calls{"unminimize editor-1", "unfullscreen editor-1", "unmaximize editor-1",
                                         "size editor-1 960 640",   "move editor-1 10 10",    "maximize editor-1",
                                         "show editor-1",           "minimize editor-1"};
    EXPECT_EQ(calls_for("editor-1"), calls);
    // The only foreground target is minimised: nothing gets the focus.
    for (const std::string& call : shell.calls()) EXPECT_FALSE(call.starts_with("focus")) << call;
}

TEST_F(RestoreTest, TheFocusGoesHomeOrToTheVisibleForegroundTarget) {
    const auto layout = layout_at(10, 10, 1000, 700);
    ASSERT_FALSE(wl::restore(shell, std::vector{target("editor-1", layout), target("editor-2", layout, true)}, false));
    EXPECT_EQ(shell.calls().back(), "focus editor-2");
    ASSERT_FALSE(wl::restore(shell, std::vector{target("editor-2", layout, true)}, true));
    EXPECT_EQ(shell.calls().back(), "focus project-manager");

    const auto before = shell.calls().size();
    EXPECT_FALSE(wl::restore(shell, {}, true));  // nothing to place: no focus either
    EXPECT_FALSE(wl::restore(shell, std::vector{target("editor-9", layout, true)}, false));
    EXPECT_EQ(shell.calls().size(), before);
}

TEST_F(RestoreTest, AFailedWindowNeverStopsTheOthers) {
    const auto layout = layout_at(10, 10, 1000, 700);
    shell.fail_next("size", "refused the size");
    const auto failure =
        wl::restore(shell, std::vector{target("editor-1", layout), target("editor-2", layout, true)}, false);
    EXPECT_EQ(failure, "refused the size");
    EXPECT_EQ(shell.window("editor-2")->inner, (platform::Extent{1000, 700}));
    EXPECT_EQ(shell.calls().back(), "focus editor-2");

    shell.fail_next("focus", "focus refused");
    EXPECT_EQ(wl::restore(shell, std::vector{target("editor-2", layout, true)}, false), "focus refused");

    // No display at all: the logical frame at the window's own scale.
    shell.set_displays({});
    shell.update_window("editor-1", [](FakeWindow& w) { w.scale = 2; });
    ASSERT_FALSE(wl::restore(shell, std::vector{target("editor-1", layout)}, false));
    EXPECT_EQ(shell.window("editor-1")->inner, (platform::Extent{2000, 1400}));
    EXPECT_EQ(shell.window("editor-1")->position, (platform::Point{20, 20}));
}

}  // namespace
}  // namespace tavik::state::session_workspace
