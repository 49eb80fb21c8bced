#include "app/launch_mode_open.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_exit_deadline.hpp"
#include "platform/launch_mode.hpp"
#include "src/app_handlers/quit_test_support.hpp"
#include "support/fake_shell.hpp"

namespace tavik::launch_mode {
namespace {

using test::FakeShell;

TEST(LaunchModeTest, ASecondLaunchOpensTheApplicationUnlessItIsABackgroundOne) {
    test::reset_exit_flags();
    FakeShell& shell = FakeShell::make();
    shell.args = {"tavik-app", "--background"};
    install(shell);
    ASSERT_TRUE(is_background(shell));

    on_second_launch(shell, std::vector<std::string>{"tavik", "--background"}, "/");
    EXPECT_TRUE(is_background(shell));
    EXPECT_TRUE(shell.calls().empty());

    on_second_launch(shell, std::vector<std::string>{"tavik-app"}, "/");
    EXPECT_FALSE(is_background(shell));
    const std::vector<std::string> shown{"show project-manager", "focus project-manager"};
    EXPECT_EQ(shell.calls(), shown);
}

TEST(LaunchModeTest, OpeningAnApplicationThatCannotShowAWindowRelaunchesIt) {
    for (const bool exiting : {false, true}) {
        SCOPED_TRACE(exiting);
        test::reset_exit_flags();
        app_exit_deadline::EXITING = exiting;
        // While exiting, even the main window does not count.
        FakeShell& shell = FakeShell::make(exiting ? std::vector<std::string>{"main"}
                                                   : std::vector<std::string>{"editor-1"});
        on_user_open(shell);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (shell.calls().size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::vector<std::string> relaunched{"cleanup", "relaunch"};
        EXPECT_EQ(shell.calls(), relaunched);
    }
}

}  // namespace
}  // namespace tavik::launch_mode
