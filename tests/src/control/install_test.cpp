// Installing command-line control at launch: the states it registers, and a
// background launch that has no control server to serve quitting at once.

#include "control/install.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "commands/app_handlers/windows.hpp"
#include "control/external_sessions.hpp"
#include "control/idle_exit.hpp"
#include "control/skill_install.hpp"
#include "platform/launch_mode.hpp"
#include "support/fake_shell.hpp"

namespace tavik::control {
namespace {

namespace fs = std::filesystem;

TEST(ControlInstall, WithoutTheSwitchABackgroundLaunchQuitsAndAUserLaunchStays) {
    std::string pattern = (fs::temp_directory_path() / "tavik-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> old_data_home = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);  // no saved choice: off

    for (const bool background : {false, true}) {
        SCOPED_TRACE(background);
        app_handlers::QUIT_CONFIRMED.store(false);
        auto shell = test::FakeShell::make_owned();
        shell->managed().manage(std::make_shared<launch_mode::LaunchMode>(background));
        install(*shell);
        EXPECT_TRUE(shell->managed().get<ExternalSessions>());
        EXPECT_TRUE(shell->managed().get<skill_install::SkillInstall>());
        EXPECT_TRUE(shell->managed().get<idle::IdleExit>());
        const auto calls = shell->calls();
        const bool quit = std::find(calls.begin(), calls.end(), "exit 0") != calls.end();
        EXPECT_EQ(quit, background);
        EXPECT_EQ(app_handlers::QUIT_CONFIRMED.load(), background);
    }
    app_handlers::QUIT_CONFIRMED.store(false);
    if (old_data_home) {
        ::setenv("XDG_DATA_HOME", old_data_home->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(pattern);
}

}  // namespace
}  // namespace tavik::control
