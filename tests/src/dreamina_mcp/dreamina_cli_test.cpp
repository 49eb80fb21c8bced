#include "dreamina_mcp/dreamina_cli.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

using test::read_text;
using test::write_text;

// The fake tool chosen with TAVIK_DREAMINA_CLI, answering from fixtures and
// logging every run; the log tells what the runner passed.
class DreaminaCliTest : public ::testing::Test {
protected:
    std::expected<nlohmann::json, std::string> run(std::vector<std::string> words) {
        return runtime::block_on(run_cli(std::move(words), 45s));
    }
    std::string calls() const { return read_text(fixtures_ / "calls.log"); }

    test::ScratchDir scratch_{"dreamina-cli"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_{"TAVIK_DREAMINA_STATE_DIR", (scratch_.path() / "state").string()};
    test::ScopedEnv root_{"TAVIK_DREAMINA_RUNTIME_ROOT", scratch_.path().string()};
};

TEST_F(DreaminaCliTest, PassesTheLeadingArgumentsProfileAndStateFolder) {
    fs::create_directories(fixtures_);
    test::ScopedEnv profile("TAVIK_DREAMINA_PROFILE", "work-2");
    write_text(fixtures_ / "status.stdout", "checking...\n{\"ok\":true,\"data\":{\"signedIn\":true}}\n");
    const auto got = run({"auth", "status"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, nlohmann::json({{"signedIn", true}}));
    EXPECT_THAT(calls(), HasSubstr(R"("argv": ["--format", "json", "--non-interactive", "--profile", "work-2", "auth", "status"])"));
    EXPECT_THAT(calls(), HasSubstr("\"state_dir\": \"" + (scratch_.path() / "state").string() + "\""));
}

TEST_F(DreaminaCliTest, AnEmptyStateFolderIsPassedUnchanged) {
    fs::create_directories(fixtures_);
    test::ScopedEnv empty("TAVIK_DREAMINA_STATE_DIR", "");
    ASSERT_TRUE(run({"version"}));
    EXPECT_THAT(calls(), HasSubstr(R"("state_dir": "")"));
}

TEST_F(DreaminaCliTest, ABadProfileStartsNothing) {
    fs::create_directories(fixtures_);
    for (const std::string& name : {std::string(), std::string(129, 'a'), std::string("-x"), std::string("a b")}) {
        test::ScopedEnv profile("TAVIK_DREAMINA_PROFILE", name);
        const auto got = run({"version"});
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error(), "invalid Dreamina account profile");
    }
    test::ScopedEnv longest("TAVIK_DREAMINA_PROFILE", std::string(128, 'a'));
    EXPECT_TRUE(run({"version"}));
    const std::string log = calls();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(DreaminaCliTest, ReadsTheReplyFromStandardErrorAndCapsEachStream) {
    fs::create_directories(fixtures_);
    write_text(fixtures_ / "list.stdout", "");
    write_text(fixtures_ / "list.stderr", R"({"ok":true,"data":[1]})");
    auto got = run({"mode", "list"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, nlohmann::json::array({1}));

    // Exactly 2 MiB is read; one byte more is refused, on either stream.
    const std::string reply = R"({"ok":true,"data":1})";
    for (const char* stream : {"list.stdout", "list.stderr"}) {
        fs::remove(fixtures_ / "list.stdout");
        fs::remove(fixtures_ / "list.stderr");
        write_text(fixtures_ / "list.stdout", reply);
        write_text(fixtures_ / stream, reply + std::string(kCliStreamLimit - reply.size(), ' '));
        got = run({"mode", "list"});
        EXPECT_TRUE(got) << stream << ": " << got.error();
        write_text(fixtures_ / stream, reply + std::string(kCliStreamLimit + 1 - reply.size(), ' '));
        got = run({"mode", "list"});
        ASSERT_FALSE(got) << stream;
        EXPECT_EQ(got.error(), "Dreamina returned too much output");
    }
}

TEST_F(DreaminaCliTest, GlobalVersionRefusesAnotherRegion) {
    fs::create_directories(fixtures_);
    write_text(fixtures_ / "version.stdout", R"({"ok":true,"data":{"distribution":"cn","version":"1.0.1"}})");
    auto got = runtime::block_on(global_version());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "This Dreamina CLI is for another region. Set up the global Dreamina Canvas CLI.");
    write_text(fixtures_ / "version.stdout", R"({"ok":true,"data":{"distribution":"global","version":"1.0.1"}})");
    EXPECT_TRUE(runtime::block_on(global_version()));
}

TEST_F(DreaminaCliTest, FindBinarySkipsAFolderAndFallsBackToTheManagedInstall) {
    test::ScopedEnv folder("TAVIK_DREAMINA_CLI", scratch_.path().string());
    test::ScopedEnv path("PATH", (scratch_.path() / "nowhere").string());
    test::ScopedEnv home("HOME", (scratch_.path() / "home").string());
    if (fs::is_regular_file("/usr/local/bin/dreamina-canvas")) GTEST_SKIP() << "a tool is installed system-wide";
    EXPECT_EQ(find_binary(), std::nullopt);
    const auto runner = runtime::block_on(cli_output({"version"}, 5s));
    ASSERT_FALSE(runner);
    EXPECT_EQ(runner.error(), "Dreamina is not set up");

    write_text(scratch_.path() / "dreamina" / "1.9.0" / "dreamina-canvas", "x");
    write_text(scratch_.path() / "dreamina" / "1.10.0" / "dreamina-canvas", "x");
    EXPECT_EQ(find_binary(), scratch_.path() / "dreamina" / "1.10.0" / "dreamina-canvas");
    write_text(scratch_.path() / "home" / "bin" / "dreamina-canvas", "x");
    EXPECT_EQ(find_binary(), scratch_.path() / "home" / "bin" / "dreamina-canvas");
}

}  // namespace
}  // namespace tavik::dreamina
