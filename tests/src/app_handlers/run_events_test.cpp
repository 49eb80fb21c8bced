#include "app_handlers/run_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/app_handlers/quit_test_support.hpp"
#include "platform/launch_mode.hpp"
#include "support/fake_shell.hpp"

namespace tavik::app_handlers {
namespace {

using platform::RunEventReply;
using test::EmittedEvent;
using test::FakeShell;
namespace ev = platform::run_event;

constexpr std::int32_t kRestart = app_exit_deadline::RESTART_EXIT_CODE;

class RunEventsTest : public ::testing::Test {
protected:
    void SetUp() override { test::reset_exit_flags(); }
};

struct ExitCase {
    const char* name;
    bool confirmed;
    std::optional<std::int32_t> code;
    std::vector<std::string> windows;
    bool allowed;
};

TEST_F(RunEventsTest, ExitRequestIsPutToThePageUnlessConfirmedRestartOrNobodyToAsk) {
    const ExitCase cases[] = {
        {"unconfirmed quit with main", false, std::nullopt, {"main", "project-manager"}, false},
        {"unconfirmed quit, project manager only", false, 0, {"project-manager"}, false},
        {"confirmed quit", true, 0, {"main", "project-manager"}, true},
        {"restart", false, kRestart, {"main", "project-manager"}, true},
        {"no page to ask", false, std::nullopt, {"editor-2", "dev-qa"}, true},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_exit_flags();
        QUIT_CONFIRMED = c.confirmed;
        FakeShell& shell = FakeShell::make(c.windows);
        const auto reply = handle_run_event(shell, ev::ExitRequested{c.code});
        EXPECT_EQ(reply, c.allowed ? RunEventReply::proceed : RunEventReply::prevent);
        EXPECT_EQ(app_exit_deadline::EXITING.load(), c.allowed);
        if (c.allowed) {
            EXPECT_EQ(app_exit_deadline::EXIT_CODE.load(), c.code.value_or(0));
            EXPECT_TRUE(shell.events().empty());
        } else {
            // No project is open: the project manager's page is asked.
            const std::vector<EmittedEvent> asked{
                {"project-manager", "tavik://app-quit-requested", nullptr}};
            EXPECT_EQ(shell.events(), asked);
            const std::vector<std::string> shown{"show project-manager", "focus project-manager"};
            EXPECT_EQ(shell.calls(), shown);
        }
    }
}

TEST_F(RunEventsTest, TheFirstAllowedExitKeepsItsCodeAndArmsOneWatchdog) {
    FakeShell& shell = FakeShell::make();
    EXPECT_TRUE(app_exit_deadline::arm(shell, 7, std::chrono::milliseconds(50)));
    EXPECT_FALSE(app_exit_deadline::arm(shell, 9, std::chrono::milliseconds(50)));
    EXPECT_EQ(app_exit_deadline::EXIT_CODE.load(), 7);

    // The loop never finishes this exit: the watchdog ends the process once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shell.calls().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::string> ended{"cleanup", "end 7"};
    EXPECT_EQ(shell.calls(), ended);
}

TEST_F(RunEventsTest, AWatchdogOfARestartRelaunches) {
    FakeShell& shell = FakeShell::make();
    auto persistence = std::make_shared<test::FakeExitPersistence>();
    shell.managed().manage(std::static_pointer_cast<ExitPersistence>(persistence));
    app_exit_deadline::arm(shell, kRestart, std::chrono::milliseconds(10));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shell.calls().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::vector<std::string> relaunched{"cleanup", "relaunch"};
    EXPECT_EQ(shell.calls(), relaunched);
    EXPECT_EQ(persistence->on_exit.load(), 1);
}

TEST_F(RunEventsTest, ExitPersistsAndRestartsOnlyForARestart) {
    for (const std::int32_t code : {0, kRestart}) {
        SCOPED_TRACE(code);
        test::reset_exit_flags();
        FakeShell& shell = FakeShell::make();
        auto persistence = std::make_shared<test::FakeExitPersistence>();
        shell.managed().manage(std::static_pointer_cast<ExitPersistence>(persistence));
        app_exit_deadline::EXITING = true;
        app_exit_deadline::EXIT_CODE = code;
        handle_run_event(shell, ev::Exit{});
        EXPECT_EQ(persistence->on_exit.load(), 1);
        const auto expected = code == kRestart ? std::vector<std::string>{"cleanup", "relaunch"}
                                               : std::vector<std::string>{};
        EXPECT_EQ(shell.calls(), expected);
    }
}

TEST_F(RunEventsTest, CloseRequestsByLabel) {
    struct Case {
        std::string label;
        RunEventReply reply;
        std::vector<std::string> calls;
        std::vector<EmittedEvent> events;
    };
    const Case cases[] = {
        {"project-manager", RunEventReply::prevent, {"hide project-manager"}, {}},
        {"main", RunEventReply::prevent, {}, {{"main", "tavik://main-window-close-requested", nullptr}}},
        {"editor-3", RunEventReply::prevent, {},
         {{"editor-3", "tavik://main-window-close-requested", nullptr}}},
        {"monitor-program", RunEventReply::proceed, {}, {}},
        {"editor", RunEventReply::proceed, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeShell& shell = FakeShell::make({"main", "project-manager", "editor-3", "monitor-program", "editor"});
        EXPECT_EQ(handle_run_event(shell, ev::WindowCloseRequested{c.label}), c.reply);
        EXPECT_EQ(shell.calls(), c.calls);
        EXPECT_EQ(shell.events(), c.events);
    }
}

TEST_F(RunEventsTest, DestroyAndFocusReachTheProjectWindowsOnlyForEditorWindows) {
    FakeShell& shell = FakeShell::make();
    auto windows = std::make_shared<test::FakeProjectWindows>();
    shell.managed().manage(std::static_pointer_cast<ProjectWindows>(windows));
    for (const char* label : {"main", "editor-4", "project-manager"}) {
        handle_run_event(shell, ev::WindowDestroyed{label});
        handle_run_event(shell, ev::WindowFocused{label});
    }
    const std::vector<std::string> expected{"foreground main", "discard editor-4", "foreground editor-4"};
    EXPECT_EQ(windows->calls(), expected);
}

TEST_F(RunEventsTest, ReopenWithoutAVisibleWindowOpensTheApplication) {
    FakeShell& shell = FakeShell::make();
    shell.args = {"tavik-app", "--background"};
    launch_mode::install(shell);

    handle_run_event(shell, ev::Reopen{true});
    EXPECT_TRUE(launch_mode::is_background(shell));
    EXPECT_TRUE(shell.calls().empty());

    handle_run_event(shell, ev::Reopen{false});
    EXPECT_FALSE(launch_mode::is_background(shell));
    const std::vector<std::string> shown{"show project-manager", "focus project-manager"};
    EXPECT_EQ(shell.calls(), shown);
}

}  // namespace
}  // namespace tavik::app_handlers
