#include "platform/launch_mode.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "support/fake_shell.hpp"

namespace tavik::launch_mode {
namespace {

using test::FakeShell;

TEST(LaunchModeTest, BackgroundArgumentIsMatchedWholeAnywhere) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"tavik-app"}, false},
        {{"tavik-app", "--background"}, true},
        {{"--background"}, true},  // the program path counts too
        {{"tavik-app", "--foo", "--background", "x"}, true},
        {{"tavik-app", "--background=1"}, false},
        {{"tavik-app", "--backgroundx"}, false},
        {{"tavik-app", "-background"}, false},
        {{"tavik-app", "--Background"}, false},
    };
    for (const auto& [args, expected] : cases) {
        EXPECT_EQ(has_background_arg(args), expected) << ::testing::PrintToString(args);
    }
}

TEST(LaunchModeTest, WaitersWakeWhenTheUserOpensTheApplication) {
    LaunchMode mode(true);
    auto waiting = asio::co_spawn(runtime::async_pool(), mode.until_foreground(), asio::use_future);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

    EXPECT_TRUE(mode.end_background());
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(mode.end_background());  // only one opener sees the change
    EXPECT_FALSE(mode.is_background());

    // Once in the foreground, a wait completes at once.
    runtime::block_on(mode.until_foreground());
}

TEST(LaunchModeTest, WithoutLaunchModeTheApplicationIsAForegroundOne) {
    EXPECT_FALSE(is_background(FakeShell::make()));
}

}  // namespace
}  // namespace tavik::launch_mode
