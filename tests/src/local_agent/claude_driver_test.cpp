#include <signal.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "local_agent/mcp.hpp"
#include "local_agent/steering.hpp"
#include "runtime/oneshot.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "support/file_text.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::claude {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
// The turn inbox, not the driver's steering side.
namespace steering = ::tavik::local_agent::steering;

std::mutex g_claude_chunks_mutex;
std::vector<std::string> g_claude_chunks;

void claude_test_observe(const std::optional<std::string>& /*message_id*/, std::string_view payload) {
    std::lock_guard lock(g_claude_chunks_mutex);
    g_claude_chunks.emplace_back(payload);
}

// The stand-in on a PATH of its own, a private data folder and a turn
// folder per test; every run's log is read back as JSON lines.
class ClaudeDriverTest : public ::testing::Test {
protected:
    ClaudeDriverTest()
        : scratch_("claude_driver"),
          data_("XDG_DATA_HOME", (scratch_.path() / "data").string()),
          path_("PATH", (scratch_.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")),
          log_("FAKE_CLAUDE_LOG", (scratch_.path() / "log.jsonl").string()),
          scenario_("FAKE_CLAUDE_SCENARIO", (scratch_.path() / "scenario.json").string()) {
        fs::create_directories(scratch_.path() / "bin");
        fs::create_directories(scratch_.path() / "turn");
        fs::create_symlink(fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "fake_agents" / "claude",
                           scratch_.path() / "bin" / "claude");
        server::agent::set_chunk_observer(&claude_test_observe);
        std::lock_guard lock(g_claude_chunks_mutex);
        g_claude_chunks.clear();
    }
    ~ClaudeDriverTest() override { server::agent::set_chunk_observer(nullptr); }

    void scenario(const json& value) { test::write_text(scratch_.path() / "scenario.json", value.dump()); }

    ClaudeTurn turn() {
        ClaudeTurn t;
        auto found = detect::find_binary("claude");
        EXPECT_TRUE(found) << "the stand-in is found on PATH";
        t.program = found.value_or("claude");
        t.folder = scratch_.path() / "turn";
        t.system_prompt = "you edit video";
        t.message = "cut the intro";
        t.mcp_url = "http://127.0.0.1:1/mcp/none";
        return t;
    }

    std::vector<json> log_lines() {
        std::vector<json> lines;
        const std::string text = test::read_text(scratch_.path() / "log.jsonl");
        std::size_t start = 0;
        while (start < text.size()) {
            const auto end = text.find('\n', start);
            lines.push_back(json::parse(text.substr(start, end - start)));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }
    std::optional<json> logged(const std::string& key) {
        for (auto& line : log_lines()) {
            if (line.contains(key)) return line;
        }
        return std::nullopt;
    }

    // Runs the turn inside a chat turn of its own message id.
    std::future<std::expected<TurnOutcome, std::string>> start(ClaudeTurn t, std::string message_id) {
        return std::async(std::launch::async, [t = std::move(t), message_id]() mutable {
            auto guard = server::agent::turn::try_claim_agent_turn("session-" + message_id, message_id);
            EXPECT_TRUE(guard);
            auto scoped = guard->scope(run_turn(nullptr, std::move(t)));
            return runtime::block_on(std::move(scoped));
        });
    }
    std::expected<TurnOutcome, std::string> run(ClaudeTurn t, std::string message_id = "m-claude") {
        return start(std::move(t), std::move(message_id)).get();
    }

    std::vector<std::string> prompt_files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch_.path() / "turn")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    void wait_for_log(const std::string& key) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!logged(key) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(logged(key)) << key;
    }

    test::ScratchDir scratch_;
    test::ScopedEnv data_, path_, log_, scenario_;
};

json claude_text_step(const std::string& text) { return json{{"text", text}}; }

TEST_F(ClaudeDriverTest, StreamsTheTextInOrderAndKeepsTheSessionToResume) {
    scenario({{"steps",
               {{{"emit", {{"type", "system"}, {"subtype", "init"}, {"session_id", "sess-init"}}}},
                claude_text_step("Cutting "), {{"emit", {{"type", "stream_event"},
                                                           {"event", {{"delta", {{"type", "input_json_delta"}}}}}}}},
                claude_text_step("the intro."), {{"result", {{"session_id", "sess-final"}, {"result", "ok"}}}}}}});
    ClaudeTurn t = turn();
    t.resume = "sess-old";
    t.model = "sonnet";
    auto outcome = run(t);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "Cutting the intro.");
    EXPECT_EQ(outcome->session_id, "sess-final");
    EXPECT_EQ(outcome->error, std::nullopt);
    {
        std::lock_guard lock(g_claude_chunks_mutex);
        EXPECT_EQ(g_claude_chunks, (std::vector<std::string>{R"({"text":"Cutting ","type":"text_delta"})",
                                                             R"({"text":"the intro.","type":"text_delta"})"}));
    }
    auto started = logged("argv");
    ASSERT_TRUE(started) << "the stand-in accepted its command line";
    const auto argv = (*started)["argv"].get<std::vector<std::string>>();
    EXPECT_EQ(std::vector<std::string>(argv.end() - 4, argv.end()),
              (std::vector<std::string>{"--model", "sonnet", "--resume", "sess-old"}));
    EXPECT_EQ((*started)["config_dir"], (scratch_.path() / "data" / "tavik" / "claude-code").string());
    EXPECT_EQ((*started)["cwd"], (scratch_.path() / "turn").string());
    EXPECT_EQ(logged("system_prompt").value()["system_prompt"], "you edit video");
    EXPECT_EQ(logged("stdin").value()["stdin"],
              json::parse(R"({"message":{"content":[{"text":"cut the intro","type":"text"}],"role":"user"},"type":"user"})"));
    EXPECT_TRUE(logged("stdin_closed")) << "the driver closed stdin at the end";
    EXPECT_TRUE(prompt_files().empty()) << "the prompt file is removed";
}

TEST_F(ClaudeDriverTest, ErrorResultsAndExitsWithoutResultName) {
    struct Case {
        json steps;
        std::string error;
    };
    const std::vector<Case> cases{
        {json::array({{{"result", {{"is_error", true}, {"result", ""}, {"subtype", "error_max_turns"}}}}}),
         "error_max_turns"},
        {json::array({{{"result", {{"is_error", true}, {"subtype", 7}}}}}), "claude reported an error"},
        {json::array({{{"stderr", "l1\nl2\nl3\nl4\nl5\nl6\r\nl7\n"}}, {{"exit", 3}}}),
         "claude exited (exit status: 3) without a result: l3\nl4\nl5\nl6\nl7"},
    };
    for (const auto& c : cases) {
        scenario({{"steps", c.steps}});
        auto outcome = run(turn());
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->error, c.error) << c.steps.dump();
    }
    // A successful result keeps the turn clean whatever the exit status.
    scenario({{"steps", {claude_text_step("fine"), {{"result", json::object()}}, {{"exit", 5}}}}});
    auto fine = run(turn());
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->error, std::nullopt);
}

TEST_F(ClaudeDriverTest, InitSetsOrClearsTheSessionAndAResultWithoutOneLeavesIt) {
    const json init_a = {{"emit", {{"type", "system"}, {"subtype", "init"}, {"session_id", "sess-a"}}}};
    const json init_bad = {{"emit", {{"type", "system"}, {"subtype", "init"}, {"session_id", 5}}}};
    const json other = {{"emit", {{"type", "system"}, {"subtype", "status"}, {"session_id", "sess-other"}}}};
    const json bare_result = {{"result", {{"session_id", nullptr}}}};
    struct Case {
        json steps;
        std::optional<std::string> session;
    };
    const std::vector<Case> cases{
        {json::array({init_a, other, bare_result}), "sess-a"},
        {json::array({init_a, init_bad, bare_result}), std::nullopt},
    };
    for (const auto& c : cases) {
        scenario({{"steps", c.steps}});
        auto outcome = run(turn());
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->session_id, c.session) << c.steps.dump();
    }
}

TEST_F(ClaudeDriverTest, GarbageAndOverlongLinesAreSkipped) {
    scenario({{"steps",
               {{{"raw", "not json at all"}}, claude_text_step("a"), {{"garbage_bytes", 20 << 20}},
                claude_text_step("b"), {{"raw", "{\"type\":"}}, claude_text_step("c"), {{"result", json::object()}}}}});
    auto outcome = run(turn());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "abc");
    EXPECT_EQ(outcome->error, std::nullopt);
}

TEST_F(ClaudeDriverTest, CancelKillsAndReapsTheChildAndRemovesThePromptFile) {
    scenario({{"steps", {claude_text_step("working"), {{"sleep", 600}}}}});
    auto running = start(turn(), "m-cancel");
    wait_for_log("stdin");
    const int pid = logged("argv").value()["pid"].get<int>();
    // Let the streamed text arrive before the stop.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        {
            std::lock_guard lock(g_claude_chunks_mutex);
            if (!g_claude_chunks.empty() || std::chrono::steady_clock::now() > give_up) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server::agent::turn::request_stream_cancel(std::string("m-cancel"));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->error, "cancelled");
    EXPECT_EQ(outcome->text, "working");
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is gone and reaped";
    EXPECT_TRUE(prompt_files().empty());
}

TEST_F(ClaudeDriverTest, ACancelWhileAnotherStartHoldsTheGateStartsNothing) {
    scenario({{"steps", {{{"result", json::object()}}}}});
    auto held = runtime::block_on(cli_gate().lock());
    auto waiting = start(turn(), "m-gated");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server::agent::turn::request_stream_cancel(std::string("m-gated"));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto outcome = waiting.get();
    held.release();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (TurnOutcome{"", std::nullopt, "cancelled"}));
    EXPECT_FALSE(logged("argv")) << "no child was started";
    EXPECT_TRUE(prompt_files().empty());
    // The gate is free again for the next start.
    auto next = runtime::block_on(cli_gate().lock());
    EXPECT_TRUE(next.held());
}

TEST_F(ClaudeDriverTest, ALostRefreshRaceIsRetriedOnceAfterThreeSeconds) {
    const json lost = {{"result", {{"is_error", true}, {"result", "another Claude Code process is refreshing the token"}}}};
    scenario({{"attempts", {{lost}, {claude_text_step("second try"), {{"result", json::object()}}}}}});
    const auto began = std::chrono::steady_clock::now();
    auto outcome = run(turn());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "second try");
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));

    fs::remove(scratch_.path() / "attempts");
    scenario({{"attempts", {{lost}, {lost}, {{{"result", json::object()}}}}}});
    auto twice = run(turn());
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->error, "another Claude Code process is refreshing the token") << "no second retry";
    EXPECT_EQ(test::read_text(scratch_.path() / "attempts"), "2");

    fs::remove(scratch_.path() / "attempts");
    scenario({{"attempts", {{claude_text_step("partial"), lost}, {{{"result", json::object()}}}}}});
    auto streamed = run(turn());
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->error, "another Claude Code process is refreshing the token");
    EXPECT_EQ(test::read_text(scratch_.path() / "attempts"), "1") << "streamed text means no retry";
}

TEST_F(ClaudeDriverTest, AnImmediateFollowUpGoesAfterTheInterruptedResult) {
    server::agent::AgentChatStreamRequest request;
    request.session_id = "s-steer";
    request.assistant_message_id = "m-steer";
    request.model = "local:claude";
    auto registration = steering::register_turn(request, "main", {});
    ASSERT_TRUE(registration);
    auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
    {
        steering::Input input{std::nullopt, request, {}, "u-1", "also trim the end", reply};
        input.immediate_now = true;
        std::lock_guard lock(steering::INBOXES().mutex);
        steering::INBOXES().by_message.at("m-steer").queue.push_back(std::move(input));
    }
    scenario({{"steps",
               {claude_text_step("first "), {{"expect_interrupt", true}},
                {{"result", {{"is_error", true}, {"subtype", "interrupted"}}}}, {{"replay_follow_up", true}},
                claude_text_step("then the end"), {{"result", json::object()}}}}});
    auto outcome = run(turn(), "m-steer");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "first then the end");
    EXPECT_EQ(outcome->error, std::nullopt) << "the interrupted result is not the turn's error";
    auto got = runtime::block_on(answer.receive());
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE((**got).accepted);
    std::vector<json> written;
    for (auto& line : log_lines()) {
        if (line.contains("stdin")) written.push_back(line["stdin"]);
    }
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1]["type"], "control_request");
    EXPECT_EQ(written[2]["message"]["content"][0]["text"], "also trim the end");
}

TEST_F(ClaudeDriverTest, AnOrdinaryFollowUpIsWrittenAtOnceAndKeepsTheTurnOpenUntilReplayed) {
    server::agent::AgentChatStreamRequest request;
    request.session_id = "s-follow";
    request.assistant_message_id = "m-follow";
    request.model = "local:claude";
    auto registration = steering::register_turn(request, "main", {});
    ASSERT_TRUE(registration);
    auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
    auto [signal, signalled] = runtime::oneshot<bool>();
    auto [unreplayed_reply, unreplayed] = runtime::oneshot<steering::SteeringAnswer>();
    {
        std::lock_guard lock(steering::INBOXES().mutex);
        auto& queue = steering::INBOXES().by_message.at("m-follow").queue;
        queue.push_back(steering::Input{signal, request, {}, "u-2", "and add music", reply});
        queue.push_back(steering::Input{std::nullopt, request, {}, "u-3", "never replayed", unreplayed_reply});
    }
    // The first result comes while the follow-up awaits its replay, so the
    // turn goes on; the second one is never replayed and is answered at the
    // end.
    scenario({{"steps",
               {claude_text_step("one."), {{"result", json::object()}}, {{"replay_follow_up", true}},
                claude_text_step("two."), {{"result", json::object()}}, {{"exit", 0}}}}});
    auto outcome = run(turn(), "m-follow");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "one.two.");
    auto fired = runtime::block_on(signalled.receive());
    EXPECT_EQ(fired, std::optional<bool>(true)) << "the interrupt signal fires once the line is written";
    auto got = runtime::block_on(answer.receive());
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE((**got).accepted);
    auto left = runtime::block_on(unreplayed.receive());
    ASSERT_TRUE(left);
    ASSERT_FALSE(left->has_value()) << "a follow-up the run ended before taking in gets an error";
    EXPECT_EQ(left->error(), "Claude exited before acknowledging the follow-up; delivery is uncertain");
}

TEST_F(ClaudeDriverTest, InvalidUtf8EndsTheOutputAndACancelReachesTheDrainingWait) {
    scenario({{"steps", {claude_text_step("x"), {{"raw_hex", "c328"}}, claude_text_step("never read")}}});
    auto cut = run(turn());
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->text, "x");
    // The child may or may not have written its last line before its output
    // was closed, so its exit status is not fixed.
    ASSERT_TRUE(cut->error);
    EXPECT_TRUE(cut->error->starts_with("claude exited (") && cut->error->find(") without a result: ") != std::string::npos)
        << *cut->error;

    // The child answers but then ignores the end of its input.
    scenario({{"steps", {{{"result", json::object()}}, {{"sleep", 600}}}}});
    auto running = start(turn(), "m-drain");
    wait_for_log("stdin");
    const int pid = logged("argv").value()["pid"].get<int>();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server::agent::turn::request_stream_cancel(std::string("m-drain"));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->error, "cancelled");
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_TRUE(prompt_files().empty());
}

TEST_F(ClaudeDriverTest, AChildStillWritingAfterInvalidUtf8DoesNotHoldTheTurn) {
    // Far more than a pipe holds, written after the reading has ended.
    scenario({{"steps", {claude_text_step("x"), {{"raw_hex", "c328"}}, {{"garbage_bytes", 8 << 20}},
                         {{"result", json::object()}}}}});
    auto running = start(turn(), "m-full-pipe");
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        server::agent::turn::request_stream_cancel(std::string("m-full-pipe"));
        running.wait();
        FAIL() << "the turn waited on a child blocked on its unread output";
    }
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "x");
    ASSERT_TRUE(outcome->error);
    EXPECT_TRUE(outcome->error->starts_with("claude exited (")) << *outcome->error;
    EXPECT_TRUE(prompt_files().empty());
}

TEST_F(ClaudeDriverTest, AChildThatDiesAnsweringAFollowUpFailsTheTurn) {
    server::agent::AgentChatStreamRequest request;
    request.session_id = "s-dies";
    request.assistant_message_id = "m-dies";
    request.model = "local:claude";
    const json crash_steps = json::array({claude_text_step("two"), {{"stderr", "boom\n"}}, {{"exit", 3}}});
    struct Case {
        bool immediate;
        json steps;
    };
    std::vector<Case> cases{
        // The first result comes while the follow-up awaits its replay.
        {false, json::array({claude_text_step("one."), {{"result", json::object()}}, {{"replay_follow_up", true}}})},
        // The interrupted result lets the held follow-up go out.
        {true, json::array({claude_text_step("one."), {{"expect_interrupt", true}},
                            {{"result", {{"is_error", true}, {"subtype", "interrupted"}}}},
                            {{"replay_follow_up", true}}})},
    };
    for (auto& c : cases) {
        auto registration = steering::register_turn(request, "main", {});
        ASSERT_TRUE(registration);
        auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
        {
            steering::Input input{std::nullopt, request, {}, "u-dies", "and the credits", reply};
            input.immediate_now = c.immediate;
            std::lock_guard lock(steering::INBOXES().mutex);
            steering::INBOXES().by_message.at("m-dies").queue.push_back(std::move(input));
        }
        for (const auto& step : crash_steps) c.steps.push_back(step);
        scenario({{"steps", c.steps}});
        auto outcome = run(turn(), "m-dies");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->text, "one.two");
        EXPECT_EQ(outcome->error, "claude exited (exit status: 3) without a result: boom") << c.steps.dump();
    }
}

TEST_F(ClaudeDriverTest, AStopReachesAFollowUpWriteTheChildIsNotReading) {
    server::agent::AgentChatStreamRequest request;
    request.session_id = "s-stuck";
    request.assistant_message_id = "m-stuck";
    request.model = "local:claude";
    auto registration = steering::register_turn(request, "main", {});
    ASSERT_TRUE(registration);
    auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
    {
        // Far more than the pipe holds, to a child that reads no more.
        steering::Input input{std::nullopt, request, {}, "u-stuck", std::string(4 << 20, 'a'), reply};
        std::lock_guard lock(steering::INBOXES().mutex);
        steering::INBOXES().by_message.at("m-stuck").queue.push_back(std::move(input));
    }
    scenario({{"steps", {{{"sleep", 600}}}}});
    auto running = start(turn(), "m-stuck");
    wait_for_log("stdin");
    const int pid = logged("argv").value()["pid"].get<int>();
    server::agent::turn::request_stream_cancel(std::string("m-stuck"));
    // A write that ignored the stop would give up only after a minute.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->error, "cancelled");
    EXPECT_EQ(::kill(pid, 0), -1) << "the child is gone and reaped";
    auto got = runtime::block_on(answer.receive());
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value()) << "the cut-off follow-up is answered with an error";
}

TEST_F(ClaudeDriverTest, TheStandInCallsTheEndpointNamedInItsMcpConfig) {
    test::LoopbackHttpServer endpoint;
    endpoint.route("POST", "/mcp/t0ken", [](const test::HttpRequest& request) {
        const auto call = json::parse(request.body);
        test::HttpReply reply;
        reply.content_type = "application/json";
        reply.body = json{{"jsonrpc", "2.0"}, {"id", call["id"]}, {"result", {{"tools", json::array()}}}}.dump();
        return reply;
    });
    scenario({{"steps", {{{"mcp", "tools/list"}}, claude_text_step("listed"), {{"result", json::object()}}}}});
    ClaudeTurn t = turn();
    t.mcp_url = endpoint.url("/mcp/t0ken");
    auto outcome = run(t);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "listed");
    EXPECT_EQ(endpoint.hits("/mcp/t0ken"), 1u);
    EXPECT_EQ(logged("mcp_answer").value()["mcp_answer"]["result"]["tools"], json::array());
}

TEST_F(ClaudeDriverTest, TheStandInListsTheTurnsToolsOnTheLoopbackEndpoint) {
    auto bridge = mcp::McpBridge::instance();
    ASSERT_TRUE(bridge) << bridge.error();
    mcp::TurnOptions options;
    options.message_id = "m-endpoint";
    options.tools = {LocalRuntimeTool{"list_clips", "Lists the clips", json{{"type", "object"}}, "server"}};
    mcp::TurnBridge endpoint = (*bridge)->begin_turn(std::move(options));
    scenario({{"steps", {{{"mcp", "tools/list"}}, {{"result", json::object()}}}}});
    ClaudeTurn t = turn();
    t.mcp_url = endpoint.url();
    auto outcome = run(t, "m-endpoint");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->error, std::nullopt);
    auto answer = logged("mcp_answer");
    ASSERT_TRUE(answer) << "the stand-in reached the endpoint";
    std::vector<std::string> names;
    for (const auto& tool : (*answer)["mcp_answer"]["result"]["tools"]) names.push_back(tool.value("name", ""));
    EXPECT_NE(std::find(names.begin(), names.end(), "list_clips"), names.end()) << answer->dump();
    endpoint.end_turn();
}

}  // namespace
}  // namespace tavik::local_agent::claude
