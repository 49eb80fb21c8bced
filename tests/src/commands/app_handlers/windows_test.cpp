#include "commands/app_handlers/windows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "src/app_handlers/quit_test_support.hpp"
#include "commands/update_lifecycle_state.hpp"
#include "ipc/dispatch.hpp"
#include "platform/launch_mode.hpp"
#include "support/fake_shell.hpp"

namespace tavik::app_handlers {
namespace {

using test::EmittedEvent;
using test::FakeShell;

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override { test::reset_exit_flags(); }

    // A shell whose project windows are the fake's.
    FakeShell& shell_with(const std::shared_ptr<test::FakeProjectWindows>& windows,
                          std::vector<std::string> labels = {"main", "project-manager"}) {
        FakeShell& shell = FakeShell::make(std::move(labels));
        shell.managed().manage(std::static_pointer_cast<ProjectWindows>(windows));
        shell.managed().manage(std::static_pointer_cast<ExitPersistence>(persistence));
        return shell;
    }

    std::shared_ptr<test::FakeExitPersistence> persistence =
        std::make_shared<test::FakeExitPersistence>();
};

TEST_F(WindowsTest, QuitTargetFollowsTheMainWindowsProject) {
    struct Case {
        const char* name;
        std::vector<std::string> holding;
        bool busy;
        const char* quit_target;     // request_app_quit
        const char* primary_target;  // show_primary_window
    };
    const Case cases[] = {
        {"no project", {}, false, "project-manager", "project-manager"},
        {"project in main", {"main"}, false, "main", "main"},
        {"project only in an editor window", {"editor-2"}, false, "project-manager", "project-manager"},
        {"main's state is busy", {"main"}, true, "main", "project-manager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto windows = std::make_shared<test::FakeProjectWindows>();
        windows->holding = c.holding;
        windows->main_lock_busy = c.busy;
        FakeShell& shell = shell_with(windows);
        request_app_quit(shell);
        const std::vector<EmittedEvent> asked{{c.quit_target, "tavik://app-quit-requested", nullptr}};
        EXPECT_EQ(shell.events(), asked);
        EXPECT_EQ(shell.is_window_visible(c.quit_target), true);

        FakeShell& other = shell_with(windows);
        show_primary_window(other);
        EXPECT_EQ(other.calls().front(), std::string("show ") + c.primary_target);
    }
}

TEST_F(WindowsTest, ShowingMainEndsThePark) {
    auto windows = std::make_shared<test::FakeProjectWindows>();
    FakeShell& shell = shell_with(windows);
    ASSERT_TRUE(show_and_focus_window(shell, "project-manager"));
    EXPECT_TRUE(windows->calls().empty());
    ASSERT_TRUE(show_and_focus_window(shell, "main"));
    EXPECT_EQ(windows->calls(), std::vector<std::string>{"end_park"});
    EXPECT_EQ(show_and_focus_window(shell, "editor-9").error(), "editor-9 window not found");
}

TEST_F(WindowsTest, TheUpdateInterfaceFollowsTheWindowInFront) {
    using commands::update_lifecycle::UpdateLifecycleCoordinator;
    auto windows = std::make_shared<test::FakeProjectWindows>();
    FakeShell& shell = shell_with(windows, {"main", "project-manager", "editor-1"});
    auto coordinator = commands::update_lifecycle::make_default_coordinator();
    shell.managed().manage(coordinator);
    auto published = [&] {
        std::vector<std::string> owners;
        for (const EmittedEvent& e : shell.events()) {
            if (e.event == "tavik://update-lifecycle-state") owners.push_back(e.payload.at("owner"));
        }
        return owners;
    };

    ASSERT_TRUE(show_and_focus_window(shell, "main"));
    EXPECT_EQ(coordinator->snapshot().owner, "main");
    // A project parked behind the project manager keeps the interface with
    // the editor.
    windows->parked = true;
    ASSERT_TRUE(show_and_focus_window(shell, "project-manager"));
    EXPECT_EQ(coordinator->snapshot().owner, "main");
    windows->parked = false;
    ASSERT_TRUE(show_and_focus_window(shell, "project-manager"));
    EXPECT_EQ(coordinator->snapshot().owner, "project-manager");
    // Editor windows may not own it: nothing changes, nothing is published.
    ASSERT_TRUE(show_and_focus_window(shell, "editor-1"));
    EXPECT_EQ(coordinator->snapshot().owner, "project-manager");
    EXPECT_EQ(published(), (std::vector<std::string>{"main", "project-manager"}));

    // The start-up reveal makes the project manager the owner.
    FakeShell& hidden = shell_with(windows);
    auto other = commands::update_lifecycle::make_default_coordinator();
    hidden.managed().manage(other);
    ASSERT_TRUE(other->set_owner("main"));
    runtime::block_on(install_startup_reveal_fallback(hidden, std::chrono::milliseconds(1)));
    EXPECT_EQ(other->snapshot().owner, "project-manager");
}

TEST_F(WindowsTest, RescueOfTheProjectManager) {
    struct Case {
        const char* name;
        std::vector<std::string> holding;
        bool parked;
        int released_at_look;  // -1: the editor's page never answers
        bool parks_instead;
        bool unsaved;
        bool asks_main;
        bool closes_natively;
        std::vector<std::string> shell_calls;
    };
    const std::vector<std::string> handed_over{"reload main", "show project-manager",
                                               "focus project-manager", "hide main"};
    const Case cases[] = {
        {"a project is parked", {"main"}, true, -1, false, false, false, false,
         {"show project-manager", "focus project-manager"}},
        {"nothing open in main", {}, false, -1, false, false, false, false, handed_over},
        {"the page closes its project", {"main"}, false, 3, false, false, true, false, handed_over},
        {"the page parks its project", {"main"}, false, 3, true, false, true, false, {}},
        {"the page never answers", {"main"}, false, -1, false, false, true, true, handed_over},
        // Unsaved work is never closed behind the user's back: the editor
        // comes to the front instead.
        {"the page never answers, unsaved changes", {"main"}, false, -1, false, true, true, true,
         {"show main", "focus main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto windows = std::make_shared<test::FakeProjectWindows>();
        windows->holding = c.holding;
        windows->parked = c.parked;
        windows->main_released_at_look = c.released_at_look;
        windows->park_on_release = c.parks_instead;
        if (c.unsaved) windows->unsaved.insert("main");
        FakeShell& shell = shell_with(windows);
        runtime::block_on(rescue_project_manager_window(shell, std::chrono::milliseconds(1)));
        const std::vector<EmittedEvent> asked{{"main", "tavik://main-window-close-requested", nullptr}};
        EXPECT_EQ(shell.events(), c.asks_main ? asked : std::vector<EmittedEvent>{});
        const auto calls = windows->calls();
        EXPECT_EQ(std::ranges::count(calls, "close_under_lock main"), c.closes_natively ? 1 : 0);
        EXPECT_EQ(shell.calls(), c.shell_calls);
        const bool still_holds = std::ranges::find(windows->holding, "main") != windows->holding.end();
        EXPECT_EQ(still_holds, c.unsaved || c.parks_instead || c.parked);
    }
}

TEST_F(WindowsTest, ConfirmMainWindowClose) {
    struct Case {
        const char* caller;
        std::vector<std::string> labels;
        TextResult result;
        std::vector<std::string> shell_calls;
        std::vector<std::string> window_calls;
    };
    const Case cases[] = {
        {"main", {"main", "project-manager"}, {},
         {"show project-manager", "focus project-manager", "hide main"}, {}},
        {"editor-2", {"main", "project-manager", "editor-2"}, {},
         {"show project-manager", "focus project-manager"}, {"discard editor-2"}},
        {"main", {"main"}, std::unexpected(std::string("project-manager window not found")), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        auto windows = std::make_shared<test::FakeProjectWindows>();
        FakeShell& shell = shell_with(windows, c.labels);
        EXPECT_EQ(confirm_main_window_close(shell, c.caller), c.result);
        EXPECT_EQ(shell.calls(), c.shell_calls);
        EXPECT_EQ(windows->calls(), c.window_calls);
    }
}

TEST_F(WindowsTest, ConfirmAppQuitWithoutProjectsPersistsThenExits) {
    FakeShell& shell = shell_with(std::make_shared<test::FakeProjectWindows>());
    EXPECT_TRUE(runtime::block_on(confirm_app_quit(shell, "project-manager")));
    EXPECT_TRUE(QUIT_CONFIRMED.load());
    EXPECT_EQ(persistence->before_exit.load(), 1);
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"exit 0"});
}

TEST_F(WindowsTest, ConfirmAppQuitHandsTheQuitToTheNextWindowHoldingAProject) {
    auto windows = std::make_shared<test::FakeProjectWindows>();
    windows->holding = {"main", "editor-2"};
    FakeShell& shell = shell_with(windows, {"main", "project-manager", "editor-2"});

    // From an editor window while main holds a project: main comes to the
    // front (ending any park) and takes over.
    EXPECT_TRUE(runtime::block_on(confirm_app_quit(shell, "editor-2")));
    const std::vector<EmittedEvent> to_main{{"main", "tavik://app-quit-continue", nullptr}};
    EXPECT_EQ(shell.events(), to_main);
    EXPECT_EQ(windows->calls(), std::vector<std::string>{"end_park"});

    // From main: its project closes, then the editor window takes over.
    EXPECT_TRUE(runtime::block_on(confirm_app_quit(shell, "main")));
    EXPECT_EQ(windows->calls(), (std::vector<std::string>{"end_park", "close main"}));
    EXPECT_EQ(shell.events().back(), (EmittedEvent{"editor-2", "tavik://app-quit-continue", nullptr}));
    EXPECT_FALSE(QUIT_CONFIRMED.load());

    // The last window closes its own project and the application exits.
    EXPECT_TRUE(runtime::block_on(confirm_app_quit(shell, "editor-2")));
    const std::vector<std::string> closed{"end_park", "close main", "close editor-2", "normal_quit"};
    EXPECT_EQ(windows->calls(), closed);
    EXPECT_TRUE(QUIT_CONFIRMED.load());
    EXPECT_EQ(shell.calls().back(), "exit 0");
}

TEST_F(WindowsTest, ConfirmAppQuitRefusedByAProjectLeavesTheApplicationRunning) {
    auto windows = std::make_shared<test::FakeProjectWindows>();
    windows->holding = {"main"};
    windows->close_failures["main"] = "An open project has unsaved changes. Quit was cancelled.";
    FakeShell& shell = shell_with(windows);
    const TextResult result = runtime::block_on(confirm_app_quit(shell, "main"));
    EXPECT_EQ(result.error(), "An open project has unsaved changes. Quit was cancelled.");
    EXPECT_FALSE(QUIT_CONFIRMED.load());
    EXPECT_EQ(persistence->before_exit.load(), 0);
    EXPECT_TRUE(shell.calls().empty());
}

TEST_F(WindowsTest, ProjectManagerActivation) {
    struct Case {
        const char* name;
        bool background;
        std::vector<std::string> holding;
        bool parked;
        TextResult result;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"background launch", true, {}, false, {}, {}},
        {"nothing open", false, {}, false, {},
         {"show project-manager", "focus project-manager", "hide main"}},
        {"project open in the caller's session", false, {"project-manager"}, false,
         std::unexpected(std::string(
             "Project Manager cannot become visible while a project is still open")),
         {}},
        {"project parked", false, {"project-manager"}, true, {},
         {"show project-manager", "focus project-manager", "hide main"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto windows = std::make_shared<test::FakeProjectWindows>();
        windows->holding = c.holding;
        windows->parked = c.parked;
        FakeShell& shell = shell_with(windows);
        if (c.background) shell.args.push_back("--background");
        launch_mode::install(shell);
        EXPECT_EQ(runtime::block_on(complete_project_manager_window_activation(shell, "project-manager")),
                  c.result);
        EXPECT_EQ(shell.calls(), c.calls);
    }
}

TEST_F(WindowsTest, WindowTitleDropsSurroundingBlanks) {
    const std::pair<std::string, std::string> cases[] = {
        {"  My cut \t", "Tavik - My cut"},
        {"", "Tavik - Untitled"},
        {" \n\t ", "Tavik - Untitled"},
        {"\u3000\u00A0Ünïcode\u2003 inside\u202F", "Tavik - Ünïcode\u2003 inside"},
        {"\xff bad", "Tavik - \xff bad"},
    };
    for (const auto& [title, expected] : cases) {
        SCOPED_TRACE(title);
        FakeShell& shell = FakeShell::make();
        ASSERT_TRUE(set_window_title(shell, "main", title));
        EXPECT_EQ(shell.calls(), std::vector<std::string>{"title " + expected + " in main"});
    }
}

TEST_F(WindowsTest, StartupRevealShowsTheProjectManagerOnlyWhenNoWindowIsVisible) {
    FakeShell& hidden = FakeShell::make();
    runtime::block_on(install_startup_reveal_fallback(hidden, std::chrono::milliseconds(1)));
    EXPECT_EQ(hidden.calls(), std::vector<std::string>{"show project-manager"});

    FakeShell& shown = FakeShell::make({"main", "project-manager", "editor-5"});
    shown.set_visible("editor-5", true);
    runtime::block_on(install_startup_reveal_fallback(shown, std::chrono::milliseconds(1)));
    EXPECT_TRUE(shown.calls().empty());
}

// The application can quit before the fallback's delay is over: the shell
// is gone when the timer ends, and nothing of it may be reached then.
TEST_F(WindowsTest, StartupRevealAfterTheShellIsGoneDoesNothing) {
    std::unique_ptr<FakeShell> shell = FakeShell::make_owned();
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    runtime::spawn([](platform::Shell& s, std::atomic<bool>& begun, std::atomic<bool>& done) -> runtime::Task<void> {
        begun.store(true);
        co_await install_startup_reveal_fallback(s, std::chrono::milliseconds(300));
        done.store(true);
    }(*shell, started, ended));
    // The launch's own start: the fallback runs up to its timer at once.
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    shell.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(ended.load());
}

// The commands reach these functions through the invoke handler with the
// calling window's label.
TEST_F(WindowsTest, CommandsAreRegisteredWithTheInvokeHandler) {
    static std::once_flag registered;
    std::call_once(registered, [] { register_window_commands(); });

    FakeShell& shell = FakeShell::make();
    std::vector<ipc::Answer> answers;
    auto call = [&](std::string command, nlohmann::json args, std::string label) {
        ipc::handle_call(ipc::IpcCall{
            .command = std::move(command), .body = std::move(args), .window_label = std::move(label),
            .app = &shell, .reply = ipc::Reply([&](ipc::Answer a) { answers.push_back(std::move(a)); })});
    };
    call("set_window_title", {{"title", " Cut 1 "}}, "main");
    call("set_window_title", nlohmann::json::object(), "main");
    call("dismiss_project_manager_window", nlohmann::json::object(), "project-manager");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(std::get<ipc::AnswerJson>(answers[0]).text, "null");
    EXPECT_EQ(std::get<ipc::AnswerError>(answers[1]).text,
              R"("invalid args `title` for command `set_window_title`: command set_window_title missing required key title")");
    const std::vector<std::string> calls{"title Tavik - Cut 1 in main", "hide project-manager"};
    EXPECT_EQ(shell.calls(), calls);
}

}  // namespace
}  // namespace tavik::app_handlers
