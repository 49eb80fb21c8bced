// The project windows over the registry of window sessions, with real window
// states: which window holds a project, closing under the lifecycle lock,
// the park behind the project manager and the foreground editor.

#include "project_windows/project_windows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/app_handlers/windows.hpp"
#include "commands/home_parked_project.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_shell.hpp"

namespace tavik::app_handlers {
namespace {

using state::app::testing::make_main_state;
using state::app::testing::project_named;
using test::EmittedEvent;
using test::FakeShell;

class SessionProjectWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        *home_parked_project::PARKED.lock() = std::nullopt;
        // As at start-up: the window operations find the registry there.
        state::manage_project_sessions(shell.managed(), sessions);
    }
    void TearDown() override { *home_parked_project::PARKED.lock() = std::nullopt; }

    std::shared_ptr<state::app::AppState> editor_state(std::string name) {
        return sessions->main()->state().sibling(project_named(std::move(name)), state::app::DEFAULT_UNDO_LIMIT);
    }
    static void open_project(state::app::AppState& state, bool unsaved = false) {
        runtime::block_on([](state::app::AppState& s, bool dirty) -> runtime::Task<void> {
            {
                auto id = co_await s.project.project_id.write();
                *id = types::project_model::ProjectId::random();
            }
            {
                auto open = co_await s.project.project_open.write();
                *open = true;
            }
            auto project = co_await s.project.project.write();
            project->project_info.file_path = "/projects/cut";
            project->is_dirty = dirty;
        }(state, unsaved));
    }
    static bool holds(state::app::AppState& state) {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<bool> {
            auto id = co_await s.project.project_id.read();
            co_return id->has_value();
        }(state));
    }

    std::shared_ptr<state::ProjectSessions> sessions =
        std::make_shared<state::ProjectSessions>(make_main_state("Main"));
    FakeShell& shell = FakeShell::make({"main", "project-manager", "editor-1", "editor-2"});
    std::shared_ptr<ProjectWindows> windows = make_project_windows(shell, sessions);
};

TEST_F(SessionProjectWindowsTest, TheFirstExistingWindowHoldingAProjectMainFirst) {
    auto one = sessions->open("editor-1", editor_state("One"));
    auto gone = sessions->open("editor-9", editor_state("Gone"));  // its window no longer exists
    EXPECT_EQ(runtime::block_on(windows->window_holding_a_project()), std::nullopt);
    open_project(gone->state());
    EXPECT_EQ(runtime::block_on(windows->window_holding_a_project()), std::nullopt);
    open_project(one->state());
    EXPECT_EQ(runtime::block_on(windows->window_holding_a_project()), "editor-1");
    open_project(sessions->main()->state());
    EXPECT_EQ(runtime::block_on(windows->window_holding_a_project()), "main");
    // The project manager works on the main session.
    EXPECT_TRUE(runtime::block_on(windows->holds_project("project-manager")));
    EXPECT_FALSE(runtime::block_on(windows->holds_project("editor-2")));
}

TEST_F(SessionProjectWindowsTest, TheQuitTargetReadsMainWithoutWaiting) {
    EXPECT_EQ(windows->main_holds_project_now(), false);
    open_project(sessions->main()->state());
    EXPECT_EQ(windows->main_holds_project_now(), true);
    auto writer = sessions->main()->state().project.project_id.try_write();
    ASSERT_TRUE(writer);
    EXPECT_EQ(windows->main_holds_project_now(), std::nullopt);
}

TEST_F(SessionProjectWindowsTest, AQuitClosesOnlyProjectsWithoutUnsavedChanges) {
    auto& main = sessions->main()->state();
    open_project(main, /*unsaved=*/true);
    EXPECT_EQ(runtime::block_on(windows->close_project_for_quit("main")).error(),
              "An open project has unsaved changes. Quit was cancelled.");
    EXPECT_TRUE(holds(main));

    open_project(main);
    EXPECT_TRUE(runtime::block_on(windows->close_project_for_quit("main")));
    EXPECT_FALSE(holds(main));
    EXPECT_EQ(runtime::block_on(windows->close_project_for_quit("editor-2")).error(),
              "the project window editor-2, closed while Tavik was quitting; quit again");
}

TEST_F(SessionProjectWindowsTest, ClosingUnderTheLockFollowsItsKeepRule) {
    struct Case {
        const char* name;
        bool open;
        bool unsaved;
        KeepProject keep;
        CloseOutcome outcome;
    };
    const Case cases[] = {
        {"clean, kept for unsaved work", true, false, KeepProject::with_unsaved_changes, CloseOutcome::closed},
        {"unsaved, kept for unsaved work", true, true, KeepProject::with_unsaved_changes,
         CloseOutcome::kept_unsaved_changes},
        {"unsaved, closed in any case", true, true, KeepProject::never, CloseOutcome::closed},
        {"nothing open", false, false, KeepProject::with_unsaved_changes_or_none, CloseOutcome::kept_no_project},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = sessions->open("editor-1", editor_state("One"));
        if (c.open) open_project(session->state(), c.unsaved);
        const auto outcome = runtime::block_on(windows->close_project_under_lock("editor-1", c.keep));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_EQ(holds(session->state()), c.open && c.outcome != CloseOutcome::closed);
    }
    EXPECT_EQ(runtime::block_on(windows->close_project_under_lock("editor-2", KeepProject::never)).error(),
              "the project window editor-2 has closed");
}

TEST_F(SessionProjectWindowsTest, TheCloseWaitsForTheLifecycleLock) {
    auto& main = sessions->main()->state();
    open_project(main);
    auto held = std::make_shared<std::optional<state::LifecycleGuard>>(
        runtime::block_on(main.project.lifecycle->lock()));
    auto closing = std::async(std::launch::async, [&] {
        return runtime::block_on(windows->close_project_under_lock("main", KeepProject::never));
    });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(holds(main));
    held->reset();
    EXPECT_EQ(closing.get(), CloseOutcome::closed);
    EXPECT_FALSE(holds(main));
}

TEST_F(SessionProjectWindowsTest, ShowingMainEndsThePark) {
    *home_parked_project::PARKED.lock() = home_parked_project::HomeParkedProject{.name = "Cut"};
    EXPECT_TRUE(windows->project_parked());
    shell.managed().manage(windows);
    ASSERT_TRUE(show_and_focus_window(shell, "main"));
    EXPECT_FALSE(windows->project_parked());
    const std::vector<std::string> calls{"show main", "hide project-manager", "focus main"};
    EXPECT_EQ(shell.calls(), calls);
    const std::vector<EmittedEvent> ended{{"project-manager", "tavik://home-parked-project-changed", nullptr}};
    EXPECT_EQ(shell.events(), ended);
    // Nothing parked: nothing more happens.
    windows->end_park();
    EXPECT_EQ(shell.calls().size(), calls.size());
}

TEST_F(SessionProjectWindowsTest, DiscardingTheEditorInFrontGivesTheFrontBackToMain) {
    sessions->open("editor-1", editor_state("One"));
    windows->set_foreground_editor("project-manager");  // not an editor window
    windows->set_foreground_editor("editor-7");         // no such window
    EXPECT_EQ(sessions->foreground_label(), "main");
    windows->set_foreground_editor("editor-1");
    windows->set_foreground_editor("editor-1");  // no change, no event
    EXPECT_EQ(sessions->foreground_label(), "editor-1");

    windows->discard_project_window("editor-1");
    EXPECT_EQ(sessions->for_window("editor-1"), nullptr);
    EXPECT_EQ(sessions->foreground_label(), "main");
    const std::vector<EmittedEvent> events{
        {"*", "tavik://foreground-editor-changed", {{"label", "editor-1"}}},
        {"*", "tavik://foreground-editor-changed", {{"label", "main"}}},
    };
    EXPECT_EQ(shell.events(), events);
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"destroy editor-1"});
}

// The rescue with the real sessions: an editor page that never answers
// loses a clean project, never unsaved work.
TEST_F(SessionProjectWindowsTest, TheRescueNeverClosesUnsavedWork) {
    shell.managed().manage(windows);
    auto& main = sessions->main()->state();
    open_project(main, /*unsaved=*/true);
    runtime::block_on(rescue_project_manager_window(shell, std::chrono::milliseconds(1), 3));
    EXPECT_TRUE(holds(main));
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show main", "focus main"}));

    FakeShell& other = FakeShell::make();
    auto other_sessions = std::make_shared<state::ProjectSessions>(make_main_state("Main"));
    auto other_windows = make_project_windows(other, other_sessions);
    other.managed().manage(other_windows);
    open_project(other_sessions->main()->state());
    runtime::block_on(rescue_project_manager_window(other, std::chrono::milliseconds(1), 3));
    EXPECT_FALSE(holds(other_sessions->main()->state()));
    const std::vector<std::string> handed_over{"reload main", "show project-manager", "focus project-manager",
                                               "hide main"};
    EXPECT_EQ(other.calls(), handed_over);
}

}  // namespace
}  // namespace tavik::app_handlers
