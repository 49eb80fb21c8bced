// Editor windows: labels, the holder of a project, bringing a window
// forward in another's place and the editor window in front.

#include "project_windows/editor_windows.hpp"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "project_windows/launches.hpp"
#include "commands/home_parked_project.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "commands/project_windows.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_shell.hpp"

namespace tavik::commands::project_windows {
namespace {

using state::app::testing::make_main_state;
using state::app::testing::project_named;
using test::EmittedEvent;
using test::FakeShell;

class EditorWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state::manage_project_sessions(shell.managed(), sessions);
        *home_parked_project::PARKED.lock() = std::nullopt;
    }
    void TearDown() override { *home_parked_project::PARKED.lock() = std::nullopt; }

    std::shared_ptr<state::ProjectSession> editor(const std::string& label) {
        return sessions->open(label, sessions->main()->state().sibling(project_named(label), 100));
    }
    static void open_project(state::ProjectSession& session, std::string path, bool open_flag = true) {
        runtime::block_on([](state::app::AppState& s, std::string p, bool flag) -> runtime::Task<void> {
            {
                auto id = co_await s.project.project_id.write();
                *id = types::project_model::ProjectId::random();
            }
            {
                auto open = co_await s.project.project_open.write();
                *open = flag;
            }
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(p);
        }(session.state(), std::move(path), open_flag));
    }
    static std::string id_of(state::ProjectSession& session) {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::string> {
            auto id = co_await s.project.project_id.read();
            co_return (*id)->to_string();
        }(session.state()));
    }
    std::optional<std::string> holder(std::optional<std::string> id, std::optional<std::string> path) {
        return runtime::block_on(window_holding(shell, std::move(id), std::move(path)));
    }

    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(make_main_state());
    FakeShell& shell = FakeShell::make({"main", "project-manager", "editor-1", "editor-2"});
};

TEST_F(EditorWindowsTest, NewLabelsAreNeverInUseAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        const std::string label = next_window_label(shell);
        EXPECT_FALSE(shell.has_window(label)) << label;
        EXPECT_TRUE(label.starts_with("editor-"));
        EXPECT_TRUE(seen.insert(label).second) << label;
        if (i == 2) shell.remove_window("editor-1");  // a freed label is not handed out again
    }
    EXPECT_FALSE(seen.contains("editor-1"));
}

TEST_F(EditorWindowsTest, TheHolderIsFoundByIdOrByAFolderAboveItsPath) {
    auto one = editor("editor-1");
    auto two = editor("editor-2");
    open_project(*one, "/videos/Cut/.tavik/project.tavik");
    open_project(*two, "/videos/Other/.tavik/project.tavik", /*open_flag=*/false);
    EXPECT_EQ(holder(id_of(*one), std::nullopt), "editor-1");
    // With an id the path is not looked at.
    EXPECT_EQ(holder(id_of(*one), "/elsewhere"), "editor-1");
    EXPECT_EQ(holder(std::nullopt, "/videos/Cut"), "editor-1");
    EXPECT_EQ(holder(std::nullopt, "/videos/Cut/"), "editor-1");
    EXPECT_EQ(holder(std::nullopt, "/videos/Cu"), std::nullopt);
    // A window whose project-open flag is off never holds, whatever its path.
    EXPECT_EQ(holder(id_of(*two), std::nullopt), std::nullopt);
    EXPECT_EQ(holder(std::nullopt, "/videos/Other"), std::nullopt);
    EXPECT_EQ(holder(std::nullopt, std::nullopt), std::nullopt);
    shell.remove_window("editor-1");
    EXPECT_EQ(holder(std::nullopt, "/videos/Cut"), std::nullopt);
}

TEST_F(EditorWindowsTest, BringingForwardCopiesTheArrangementOfTheWindowItReplaces) {
    struct Case {
        const char* name;
        std::function<void(test::FakeWindow&)> from;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"full screen: only full screen",
         [](test::FakeWindow& w) { w.fullscreen = true; },
         {"fullscreen editor-2", "show editor-2", "focus editor-2", "hide editor-1"}},
        {"maximised",
         [](test::FakeWindow& w) { w.maximized = true; },
         {"maximize editor-2", "show editor-2", "focus editor-2", "hide editor-1"}},
        {"a normal frame: its place and size",
         [](test::FakeWindow& w) {
             w.position = {40, 60};
             w.inner = {1400, 900};
         },
         {"unmaximize editor-2", "move editor-2 40 60", "size editor-2 1400 900", "show editor-2",
          "focus editor-2", "hide editor-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell& fresh = FakeShell::make({"main", "editor-1", "editor-2"});
        state::manage_project_sessions(fresh.managed(), std::make_shared<state::ProjectSessions>(make_main_state()));
        fresh.update_window("editor-1", c.from);
        ASSERT_TRUE(bring_forward(fresh, "editor-2", "editor-1"));
        EXPECT_EQ(fresh.calls(), c.calls);
    }
}

TEST_F(EditorWindowsTest, FromTheHomeWindowTheTargetKeepsItsFrameAndHomeHides) {
    ASSERT_TRUE(bring_forward(shell, "editor-1", "project-manager"));
    const std::vector<std::string> calls{"show editor-1", "focus editor-1", "hide project-manager"};
    EXPECT_EQ(shell.calls(), calls);
    EXPECT_EQ(sessions->foreground_label(), "editor-1");

    shell.fail_next("focus", "the window system refused");
    EXPECT_EQ(bring_forward(shell, "editor-2", "editor-1").error(), "the window system refused");
}

TEST_F(EditorWindowsTest, TheForegroundChangesOnlyForExistingEditorWindows) {
    set_foreground_editor(shell, "project-manager");
    set_foreground_editor(shell, "editor-9");
    set_foreground_editor(shell, "main");  // already in front
    EXPECT_TRUE(shell.events().empty());
    set_foreground_editor(shell, "editor-2");
    set_foreground_editor(shell, "editor-2");
    const std::vector<EmittedEvent> events{{"*", "tavik://foreground-editor-changed", {{"label", "editor-2"}}}};
    EXPECT_EQ(shell.events(), events);
    EXPECT_EQ(get_foreground_editor_window(&shell), "editor-2");
}

TEST_F(EditorWindowsTest, FocusBringsTheHolderForwardInTheCallersPlace) {
    auto one = editor("editor-1");
    open_project(*one, "/videos/Cut/.tavik/project.tavik");
    auto focus = [&](std::string caller, std::optional<std::string> path, std::optional<bool> chat = std::nullopt) {
        return runtime::block_on(focus_project_window(shell, std::move(caller), std::nullopt, std::move(path),
                                                      std::nullopt, chat, std::nullopt));
    };
    EXPECT_EQ(focus("editor-1", "/videos/Cut"), false);  // the caller holds it itself
    EXPECT_EQ(focus("main", "/videos/Nowhere"), false);
    EXPECT_TRUE(shell.calls().empty());

    EXPECT_EQ(focus("main", "/videos/Cut", true), true);
    EXPECT_EQ(sessions->foreground_label(), "editor-1");
    EXPECT_EQ(shell.is_window_visible("main"), false);
    const auto events = shell.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().label, "editor-1");
    EXPECT_EQ(events.back().event, "tavik://open-project-chat");
    EXPECT_EQ(events.back().payload.dump(),
              R"({"chatExpanded":true,"chatSessionId":null,"hubDestination":null,"projectId":null})");
}

TEST_F(EditorWindowsTest, FocusingMainEndsThePark) {
    open_project(*sessions->main(), "/videos/Cut/.tavik/project.tavik");
    *home_parked_project::PARKED.lock() = home_parked_project::HomeParkedProject{.name = "Cut"};
    const auto focused = runtime::block_on(
        focus_project_window(shell, "project-manager", std::nullopt, "/videos/Cut", std::nullopt, std::nullopt,
                             std::nullopt));
    EXPECT_EQ(focused, true);
    EXPECT_FALSE(home_parked_project::is_parked());
    EXPECT_EQ(shell.events().front().event, "tavik://home-parked-project-changed");
    // No chat argument: no chat event.
    for (const auto& e : shell.events()) EXPECT_NE(e.event, "tavik://open-project-chat");
}

TEST_F(EditorWindowsTest, OnlyAProjectWindowClosesItself) {
    auto one = editor("editor-1");
    EXPECT_EQ(close_project_window(shell, "main").error(), "only a project window closes itself");
    EXPECT_EQ(close_project_window(shell, "project-manager").error(), "only a project window closes itself");
    ASSERT_TRUE(close_project_window(shell, "editor-1"));
    EXPECT_FALSE(shell.has_window("editor-1"));
    EXPECT_EQ(sessions->for_window("editor-1"), nullptr);
}

TEST_F(EditorWindowsTest, DiscardingTheForegroundEditorGivesTheFrontBackToMain) {
    editor("editor-2");
    set_foreground_editor(shell, "editor-2");
    discard_project_window(shell, "editor-2");
    EXPECT_EQ(get_foreground_editor_window(&shell), "main");
    EXPECT_EQ(shell.events().back(), (EmittedEvent{"*", "tavik://foreground-editor-changed", {{"label", "main"}}}));
}

}  // namespace
}  // namespace tavik::commands::project_windows
