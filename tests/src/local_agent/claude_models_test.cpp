#include <gtest/gtest.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::claude {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

LocalModel claude_model(std::string id, std::string label, std::string description, bool is_default,
                        std::vector<std::string> efforts = {}) {
    return LocalModel{std::move(id), std::move(label), std::move(description), is_default, std::move(efforts),
                      std::nullopt};
}

TEST(ClaudeModelsTest, ParseModelsReadsTheListClaudeCodeReports) {
    struct Case {
        std::string name;
        json value;
        std::vector<LocalModel> models;
    };
    const std::vector<Case> cases{
        {"the default entry marks its resolved model",
         json::parse(R"({"models":[{"value":"default","resolvedModel":"claude-a","displayName":"Default"},
                                   {"value":"claude-a","displayName":"A","description":"fast"},
                                   {"value":"claude-b","displayName":"B","supportedEffortLevels":["low",3,"high"]}]})"),
         {claude_model("claude-a", "A", "fast", true), claude_model("claude-b", "B", "", false, {"low", "high"})}},
        {"the first of two entries with one id wins",
         json::parse(R"({"models":[{"value":"x","resolvedModel":"m","displayName":"First","description":"1"},
                                   {"value":"y","resolvedModel":"m","displayName":"Second"}]})"),
         {claude_model("m", "First", "1", false)}},
        {"a resolvedModel that is not text skips the entry",
         json::parse(R"({"models":[{"value":"keep-out","resolvedModel":42},{"value":"plain"}]})"),
         {claude_model("plain", "plain", "", false)}},
        {"no models", json::parse(R"({"other":1})"), {}},
        {"models not an array", json::parse(R"({"models":{"value":"a"}})"), {}},
        {"null", json(nullptr), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_models(c.value), c.models) << c.name;
}

TEST(ClaudeModelsTest, ListModelsAsksTheStandInAndSkipsWhatComesBeforeTheAnswer) {
    test::ScratchDir scratch("claude_models");
    test::ScopedEnv data("XDG_DATA_HOME", (scratch.path() / "data").string());
    test::ScopedEnv log("FAKE_CLAUDE_LOG", (scratch.path() / "log.jsonl").string());
    test::ScopedEnv scenario_file("FAKE_CLAUDE_SCENARIO", (scratch.path() / "scenario.json").string());
    const fs::path program = fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude";

    const json answer = {{"type", "control_response"},
                         {"response", {{"response", {{"models", {{{"value", "claude-a"}, {"displayName", "A"}}}}}}}}};
    test::write_text(scratch.path() / "scenario.json",
                     json{{"steps", {{{"raw", "plain text"}}, {{"emit", {{"type", "system"}}}}, {{"emit", answer}}}}}
                         .dump());
    auto models = runtime::block_on(list_models(nullptr, program));
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, (std::vector<LocalModel>{claude_model("claude-a", "A", "", false)}));
    const std::string logged = test::read_text(scratch.path() / "log.jsonl");
    EXPECT_NE(logged.find(R"("--tools", "")"), std::string::npos) << logged;

    test::write_text(scratch.path() / "scenario.json", json{{"steps", {{{"exit", 0}}}}}.dump());
    auto ended = runtime::block_on(list_models(nullptr, program));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "claude exited before listing its models");

    auto missing = runtime::block_on(list_models(nullptr, scratch.path() / "no-claude"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("claude: ")) << missing.error();
}

TEST(ClaudeModelsTest, ListingRunsInThePrivateWorkingFolder) {
    test::ScratchDir scratch("claude_models_cwd");
    test::ScopedEnv data("XDG_DATA_HOME", (scratch.path() / "data").string());
    test::ScopedEnv run("XDG_RUNTIME_DIR", (scratch.path() / "run").string());
    test::ScopedEnv log("FAKE_CLAUDE_LOG", (scratch.path() / "log.jsonl").string());
    test::ScopedEnv scenario_file("FAKE_CLAUDE_SCENARIO", (scratch.path() / "scenario.json").string());
    const fs::path program = fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude";
    test::write_text(scratch.path() / "scenario.json", json{{"steps", {{{"exit", 0}}}}}.dump());
    auto ended = runtime::block_on(list_models(nullptr, program));
    ASSERT_FALSE(ended);
    const json logged = json::parse(test::read_text(scratch.path() / "log.jsonl").substr(
        0, test::read_text(scratch.path() / "log.jsonl").find('\n')));
    const fs::path cwd = fs::canonical(scratch.path() / "run" / "tavik" / "agent-cwd");
    EXPECT_EQ(logged["cwd"], cwd.string());
    EXPECT_EQ(fs::status(cwd).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(ClaudeModelsTest, AChildThatNeverStopsPrintingIsEndedAtTheReadLimit) {
    test::ScratchDir scratch("claude_models_flood");
    test::ScopedEnv data("XDG_DATA_HOME", (scratch.path() / "data").string());
    test::ScopedEnv log("FAKE_CLAUDE_LOG", (scratch.path() / "log.jsonl").string());
    test::ScopedEnv scenario_file("FAKE_CLAUDE_SCENARIO", (scratch.path() / "scenario.json").string());
    const fs::path program = fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude";
    test::write_text(scratch.path() / "scenario.json", json{{"steps", {{{"flood", "not the answer"}}}}}.dump());

    const auto started = std::chrono::steady_clock::now();
    auto listing = asio::co_spawn(runtime::async_pool(),
                                  list_models(nullptr, program, ListLimits{std::chrono::milliseconds(300),
                                                                           std::chrono::milliseconds(200)}),
                                  asio::use_future);
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the listing never ended";
    auto listed = listing.get();
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), "claude did not list its models in time");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The run lock is free again.
    auto locking = asio::co_spawn(runtime::async_pool(), cli_gate().lock(), asio::use_future);
    ASSERT_EQ(locking.wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

TEST(ClaudeSignInTest, ARunningSignInCanBeCancelledAndEndsWithItsGuard) {
    const fs::path profile = "/data/tavik/claude-code";
    EXPECT_TRUE(sign_in::cancel(profile)) << "nothing running is no error";

    auto signal = sign_in::begin(profile);
    ASSERT_TRUE(signal) << signal.error();
    {
        sign_in::LoginGuard guard(profile);
        auto twice = sign_in::begin(fs::path("/data/tavik/./claude-code"));
        ASSERT_FALSE(twice);
        EXPECT_EQ(twice.error(), "Claude Code sign-in is already in progress");
        EXPECT_TRUE(sign_in::cancel(profile));
        EXPECT_TRUE((*signal)->requested.load());
    }
    auto again = sign_in::begin(profile);
    ASSERT_TRUE(again) << "the guard took the ended sign-in out";
    sign_in::LoginGuard guard(profile);
    EXPECT_FALSE((*again)->requested.load());
}

}  // namespace
}  // namespace tavik::local_agent::claude
