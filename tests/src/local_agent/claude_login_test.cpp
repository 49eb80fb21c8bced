// Claude Code's sign-in past its time limit, against the stand-in `claude`.

#include "local_agent/login.hpp"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::claude::sign_in {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeLoginLimit, ASignInPastItsLimitIsStoppedAndUnregistered) {
    test::ScratchDir dir("claude-login-limit");
    const fs::path program = fs::canonical(fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude");
    const fs::path profile = dir.path() / "profile";
    fs::create_directories(profile);
    test::ScopedEnv log("FAKE_CLAUDE_LOG", (dir.path() / "log.jsonl").string());
    test::ScopedEnv path("PATH", "/usr/bin:/bin");

    auto ended = runtime::block_on(login(program, profile, std::chrono::milliseconds(400)));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "Claude Code sign-in timed out; retry in Claude Code");
    std::ifstream in(dir.path() / "log.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const auto logged = nlohmann::json::parse(line);
    EXPECT_EQ(logged["argv"].back(), "login");
    EXPECT_EQ(logged["config_dir"], profile.string());
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(logged["pid"].get<int>()))) << "killed and reaped";

    // Unregistered: a cancel now reaches nothing, and the next sign-in runs.
    ASSERT_TRUE(cancel(profile));
    test::ScopedEnv quick("FAKE_CLAUDE_LOGIN", "ok");
    auto again = runtime::block_on(login(program, profile));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, (LocalAgentLoginResult{true, std::nullopt}));
}

// With SIGCHLD ignored the system reaps the child itself, so waiting for it
// fails; the sign-in must still kill what is left of its process group.
TEST(ClaudeLoginLimit, AFailedWaitStillStopsTheChildsGroup) {
    test::ScratchDir dir("claude-login-wait-error");
    const fs::path program = fs::canonical(fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude");
    const fs::path profile = dir.path() / "profile";
    fs::create_directories(profile);
    const fs::path helper_pid = dir.path() / "helper.pid";
    test::ScopedEnv log("FAKE_CLAUDE_LOG", (dir.path() / "log.jsonl").string());
    test::ScopedEnv path("PATH", "/usr/bin:/bin");
    test::ScopedEnv mode("FAKE_CLAUDE_LOGIN", "helper_then_fail");
    test::ScopedEnv helper("FAKE_CLAUDE_HELPER_PID", helper_pid.string());

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGCHLD, &ignore, &previous);
    auto ended = runtime::block_on(login(program, profile, std::chrono::milliseconds(20000)));
    ::sigaction(SIGCHLD, &previous, nullptr);

    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "Claude Code sign-in failed: " + std::string(std::strerror(ECHILD)));
    std::ifstream in(helper_pid);
    int pid = 0;
    ASSERT_TRUE(in >> pid) << "the stand-in left no helper";
    // Killed with the group: gone, or a zombie awaiting its new parent.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool alive = true;
    while (alive && std::chrono::steady_clock::now() < give_up) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        alive = !text.empty() && close != std::string::npos && text.substr(close + 2, 1) != "Z";
        if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (alive) ::kill(pid, SIGKILL);
    EXPECT_FALSE(alive) << "the helper outlived the sign-in";
    ASSERT_TRUE(cancel(profile));
    auto again = begin(profile);
    EXPECT_TRUE(again) << "unregistered";
    LoginGuard guard(profile);
}

}  // namespace
}  // namespace tavik::local_agent::claude::sign_in
