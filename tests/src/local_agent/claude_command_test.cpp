#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "local_agent/claude_steering.hpp"
#include "runtime/oneshot.hpp"
#include "server/agent_turns.hpp"
#include "server/local_runtime.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/file_text.hpp"

namespace tavik::local_agent::claude {
namespace {

using server::local_runtime::LocalRuntimeImage;

std::string claude_env_of(const detect::ProcessCommand& command, std::string_view name) {
    for (const auto& [key, value] : command.command.environment) {
        if (key == name) return value;
    }
    return "<unset>";
}

TEST(ClaudeCommandTest, ATurnHasTheSeventeenArgumentsAfterTheBaseInTheirOrder) {
    ClaudeTurn turn;
    turn.program = "/opt/bin/claude";
    turn.folder = "/work/turn";
    turn.mcp_url = "http://127.0.0.1:4242/mcp/abc";
    const auto command = build_command(turn, "/work/turn/system-prompt-x.txt", "/data/claude-code");
    const std::vector<std::string> expected{
        "--setting-sources", "user,project,local", "--settings", R"({"disableAllHooks":true})",
        "--disable-slash-commands", "-p", "--verbose", "--input-format", "stream-json", "--output-format",
        "stream-json", "--include-partial-messages", "--replay-user-messages", "--system-prompt-file",
        "/work/turn/system-prompt-x.txt", "--mcp-config",
        R"({"mcpServers":{"tavik":{"type":"http","url":"http://127.0.0.1:4242/mcp/abc"}}})", "--strict-mcp-config",
        "--tools", "", "--allowedTools", "mcp__tavik"};
    EXPECT_EQ(command.command.arguments, expected);
    EXPECT_EQ(command.command.arguments.size(), 5u + 17u);
    EXPECT_EQ(command.command.program, "/opt/bin/claude");
    EXPECT_EQ(command.options.working_dir, std::filesystem::path("/work/turn"));
    EXPECT_EQ(claude_env_of(command, "CLAUDE_CONFIG_DIR"), "/data/claude-code");
    EXPECT_EQ(claude_env_of(command, "MCP_TOOL_TIMEOUT"), "1200000");
    EXPECT_EQ(claude_env_of(command, "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT"), "1200000");

    turn.model = "opus";
    turn.effort = "high";
    turn.resume = "sess-9";
    const auto full = build_command(turn, "/p", "/data/claude-code");
    const std::vector<std::string> tail(full.command.arguments.end() - 6, full.command.arguments.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--model", "opus", "--effort", "high", "--resume", "sess-9"}));
}

TEST(ClaudeCommandTest, TheBaseCommandPinsTheProfileAndKeepsOutAnOuterClaudeCode) {
    test::ScratchDir scratch("claude_command_cwd");
    test::ScopedEnv run("XDG_RUNTIME_DIR", (scratch.path() / "run").string());
    test::ScopedEnv outer("CLAUDECODE", "1");
    test::ScopedEnv entry("CLAUDE_CODE_ENTRYPOINT", "cli");
    const auto command = command_for_claude("/opt/bin/claude", "/data/claude-code");
    EXPECT_EQ(claude_env_of(command, "CLAUDECODE"), "<unset>");
    EXPECT_EQ(claude_env_of(command, "CLAUDE_CODE_ENTRYPOINT"), "<unset>");
    EXPECT_EQ(claude_env_of(command, "CLAUDE_CONFIG_DIR"), "/data/claude-code");
    EXPECT_TRUE(command.options.clean_environment);
    // Project settings are read from the working folder: a private one.
    const auto cwd = scratch.path() / "run" / "tavik" / "agent-cwd";
    EXPECT_EQ(command.options.working_dir, cwd);
    EXPECT_EQ(std::filesystem::status(cwd).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(ClaudeCommandTest, UserMessageLinesHoldTheirBlocksInOrder) {
    const std::vector<LocalRuntimeImage> two{{"image/png", "AAA"}, {"image/jpeg", "BBB"}};
    struct Case {
        std::string text;
        std::vector<LocalRuntimeImage> images;
        std::string content;
    };
    const std::vector<Case> cases{
        {"hi", two,
         R"([{"text":"hi","type":"text"},{"source":{"data":"AAA","media_type":"image/png","type":"base64"},"type":"image"},)"
         R"({"source":{"data":"BBB","media_type":"image/jpeg","type":"base64"},"type":"image"}])"},
        {"", two,
         R"([{"source":{"data":"AAA","media_type":"image/png","type":"base64"},"type":"image"},)"
         R"({"source":{"data":"BBB","media_type":"image/jpeg","type":"base64"},"type":"image"}])"},
        {"", {}, R"([{"text":"","type":"text"}])"},
        {"a\"b\\c\nd\x01", {}, R"([{"text":"a\"b\\c\nd\u0001","type":"text"}])"},
    };
    for (const auto& c : cases) {
        const std::string line = user_message(c.text, c.images);
        ASSERT_TRUE(line.ends_with("\n"));
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
        EXPECT_EQ(line, R"({"message":{"content":)" + c.content + R"(,"role":"user"},"type":"user"})" + "\n");
    }
}

TEST(ClaudeCommandTest, SystemPromptFilesAreFreshAndGoWithTheirHandle) {
    test::ScratchDir scratch("claude_prompt");
    auto first = write_system_prompt(scratch.path(), "be brief");
    auto second = write_system_prompt(scratch.path(), "be brief");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->filename().string().starts_with("system-prompt-"));
    EXPECT_EQ(test::read_text(*first), "be brief");
    { PromptFile dropped(*first); }
    EXPECT_FALSE(std::filesystem::exists(*first));

    auto missing = write_system_prompt(scratch.path() / "nowhere", "x");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("write system prompt " + (scratch.path() / "nowhere").string()))
        << missing.error();
}

TEST(ClaudeCommandTest, APromptThatCannotBeWrittenWholeLeavesNoFile) {
    test::ScratchDir scratch("claude_prompt_partial");
    // A file size limit stands in for a full disk: the first write is cut
    // short, the next one fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore{}, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    rlimit tight = saved;
    tight.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    auto written = write_system_prompt(scratch.path(), std::string(4096, 'p'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old_action, nullptr);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("write system prompt ")) << written.error();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the partial prompt file is removed";
}

TEST(ClaudeCommandTest, WritingToAChildThatHasGoneAwayFailsInsteadOfRaisingSigpipe) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    ::close(fds[0]);
    EXPECT_EQ(runtime::block_on(write_stdin_line(fds[1], "{\"type\":\"user\"}\n")), EPIPE);
    ::close(fds[1]);
}

// After a result nothing is running, so an immediate follow-up has nothing
// to interrupt and goes out as an ordinary one: Claude Code would send no
// further result to release a held line.
class ClaudeSteeringTest : public server::test_support::AgentRuntimeTest {};

TEST_F(ClaudeSteeringTest, AnImmediateFollowUpAfterAResultIsWrittenWithoutAnInterrupt) {
    namespace inbox = ::tavik::local_agent::steering;
    auto shell = test::FakeShell::make_owned();
    ASSERT_TRUE(shell->managed().manage(client_));
    server::agent::AgentChatStreamRequest request;
    request.session_id = "s-idle";
    request.assistant_message_id = "m-idle";
    request.model = "local:claude";
    auto registration = inbox::register_turn(request, "main", account_);
    ASSERT_TRUE(registration);
    auto turn = server::agent::turn::try_claim_agent_turn("s-idle", "m-idle");
    ASSERT_TRUE(turn);
    auto [reply, answer] = runtime::oneshot<inbox::SteeringAnswer>();
    {
        inbox::Input input{std::nullopt, request, account_, "u-idle", "now the colours", reply};
        input.immediate_now = true;
        std::lock_guard lock(inbox::INBOXES().mutex);
        inbox::INBOXES().by_message.at("m-idle").queue.push_back(std::move(input));
    }
    auto active = runtime::block_on(turn->scope([]() -> runtime::Task<std::optional<inbox::ActiveDriver>> {
        co_return inbox::activate();
    }()));
    ASSERT_TRUE(active);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    {
        namespace claude_steer = ::tavik::local_agent::claude::steering;
        claude_steer::Pending pending(shell.get());
        EXPECT_EQ(runtime::block_on(turn->scope(pending.resume_interrupted(fds[1]))), std::nullopt);  // the first result
        runtime::block_on(turn->scope(pending.forward(fds[1])));
        EXPECT_TRUE(pending.keeps_turn_open()) << "the follow-up awaits its replay";
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        const auto line = nlohmann::json::parse(std::string_view(buffer, static_cast<std::size_t>(got)));
        ASSERT_EQ(line.value("type", ""), "user") << line.dump();
        EXPECT_TRUE(line.contains("uuid"));
        EXPECT_EQ(line["message"]["content"][0]["text"], "steer: u-idle");
    }
    active.reset();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ClaudeCommandTest, OneShotResultTextIsTheFirstResultLine) {
    struct Case {
        std::string output;
        std::expected<std::string, std::string> answer;
    };
    const std::vector<Case> cases{
        {"noise\n{\"type\":\"system\"}\r\n{\"type\":\"result\",\"result\":\"done\"}\n", std::string("done")},
        {R"({"type":"result","is_error":true,"result":"bad key"})", std::unexpected(std::string("bad key"))},
        {R"({"type":"result","is_error":true,"result":""})", std::unexpected(std::string("claude reported an error"))},
        {"{\"type\":\"result\"}\n{\"type\":\"result\",\"result\":\"later\"}\n", std::string("")},
        {"{\"type\":\"assistant\"}\n", std::unexpected(std::string("claude finished without a result"))},
    };
    for (const auto& c : cases) EXPECT_EQ(result_text(c.output), c.answer) << c.output;
}

TEST(ClaudeCommandTest, LastLinesKeepsTheTailInOrder) {
    EXPECT_EQ(last_lines("1\n2\r\n3\n4\n5\n6\n7\n", 5), "3\n4\n5\n6\n7");
    EXPECT_EQ(last_lines("only\r\n", 5), "only");
    EXPECT_EQ(last_lines("", 5), "");
}

TEST(ClaudeGateTest, WaitersAreServedInOrderAndOneThatLeavesPassesItOn) {
    StartGate gate;
    auto first = gate.enqueue();
    auto second = gate.enqueue();
    auto third = gate.enqueue();
    auto held = runtime::block_on(gate.wait(first, std::chrono::milliseconds(1)));
    ASSERT_TRUE(held);
    EXPECT_FALSE(runtime::block_on(gate.wait(third, std::chrono::milliseconds(1))));
    held->release();
    // The second was handed the gate and leaves without using it.
    gate.abandon(second);
    auto third_permit = runtime::block_on(gate.wait(third, std::chrono::seconds(30)));
    ASSERT_TRUE(third_permit) << "an abandoned grant goes to the next waiter";
    auto late = gate.enqueue();
    EXPECT_FALSE(runtime::block_on(gate.wait(late, std::chrono::milliseconds(1))));
    third_permit->release();
    EXPECT_TRUE(runtime::block_on(gate.wait(late, std::chrono::seconds(30))));
}

}  // namespace
}  // namespace tavik::local_agent::claude
