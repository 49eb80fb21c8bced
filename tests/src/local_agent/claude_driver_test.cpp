#include <signal.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_agent/claude.hpp"
#include "local_agent/mcp.hpp"
#include "local_agent/steering.hpp"
#include "runtime/oneshot.hpp"
#include "server/agent_chat_events.hpp"
#include "server/agent_turns.hpp"
#include "src/local_agent/steering_support.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "support/fake_shell.hpp"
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

// Also what the chat's own observer does: the inbox sees the turn's text.
void claude_test_observe(const std::optional<std::string>& message_id, std::string_view payload) {
    if (message_id) steering::observe(*message_id, json::parse(payload, nullptr, false));
    std::lock_guard lock(g_claude_chunks_mutex);
    g_claude_chunks.emplace_back(payload);
}

// The stand-in on a PATH of its own, a private data folder and a turn
// folder per test; every run's log is read back as JSON lines. The
// application is a fake shell whose server client talks to the
// product-server stand-in, which prepares and records follow-ups.
class ClaudeDriverTest : public server::test_support::AgentRuntimeTest {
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

    void SetUp() override {
        AgentRuntimeTest::SetUp();
        shell_ = test::FakeShell::make_owned();
        ASSERT_TRUE(shell_->managed().manage(client_));
    }

    void scenario(const json& value) { test::write_text(scratch_.path() / "scenario.json", value.dump()); }

    ClaudeTurn turn() {
        ClaudeTurn t;
        auto found = detect::find_binary(LocalProvider::Claude);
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
        platform::AppHandle* app = shell_.get();
        return std::async(std::launch::async, [t = std::move(t), message_id, app]() mutable {
            auto guard = server::agent::turn::try_claim_agent_turn("session-" + message_id, message_id);
            EXPECT_TRUE(guard);
            auto scoped = guard->scope(run_turn(app, std::move(t)));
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

    // A local turn's inbox in the window "main", as the turn runner
    // registers it.
    std::optional<steering::Registration> register_local(const std::string& message_id) {
        server::agent::AgentChatStreamRequest request;
        request.session_id = "s-" + message_id;
        request.assistant_message_id = message_id;
        request.model = "local:claude";
        return steering::register_turn(request, "main", account_);
    }
    // An input as the inbox queues it, the submitter's end kept by the test.
    steering::Input queued_input(const std::string& message_id, std::string input_id, std::string message,
                                 runtime::OneShotSender<steering::SteeringAnswer> reply) {
        server::agent::AgentChatStreamRequest request;
        request.session_id = "s-" + message_id;
        request.assistant_message_id = message_id;
        request.model = "local:claude";
        request.message = message;
        return steering::Input{std::nullopt, std::move(request), account_, std::move(input_id), std::move(message),
                               std::move(reply)};
    }
    void queue(const std::string& message_id, steering::Input input) {
        std::lock_guard lock(steering::INBOXES().mutex);
        steering::INBOXES().by_message.at(message_id).queue.push_back(std::move(input));
    }
    // Whether the driver has started taking follow-ups for the turn.
    static bool wait_accepting(const std::string& message_id) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            {
                std::lock_guard lock(steering::INBOXES().mutex);
                const auto it = steering::INBOXES().by_message.find(message_id);
                if (it != steering::INBOXES().by_message.end() && it->second.active) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<json> stdin_lines() {
        std::vector<json> written;
        for (auto& line : log_lines()) {
            if (line.contains("stdin")) written.push_back(line["stdin"]);
        }
        return written;
    }

    test::ScratchDir scratch_;
    test::ScopedEnv data_, path_, log_, scenario_;
    std::unique_ptr<test::FakeShell> shell_;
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
    auto registration = register_local("m-steer");
    ASSERT_TRUE(registration);
    auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
    {
        steering::Input input = queued_input("m-steer", "u-1", "also trim the end", reply);
        input.immediate_now = true;
        queue("m-steer", std::move(input));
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
    const std::vector<json> written = stdin_lines();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[1]["type"], "control_request");
    EXPECT_EQ(written[2]["message"]["content"][0]["text"], "steer: u-1") << "the server's preparation goes out";
}

// The immediate follow-up was taken while no tool ran, but a tool call
// began while the server prepared it: that call is not interrupted, the
// follow-up goes in as one sent while a tool ran.
TEST_F(ClaudeDriverTest, AToolCallStartedWhileAnImmediateFollowUpIsPreparedIsNotInterrupted) {
    using server::test_support::raw_reply;
    auto registration = register_local("m-race");
    ASSERT_TRUE(registration);
    test::HttpReply slow = raw_reply(200, json{{"images", json::array()}, {"message", "steer: now"}}.dump());
    slow.delay = std::chrono::milliseconds(3000);
    stand_in_.script("POST", "/v0/agent/chat/prepare-input", {slow});
    auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
    {
        steering::Input input = queued_input("m-race", "u-race", "stop that", reply);
        input.immediate_now = true;
        queue("m-race", std::move(input));
    }
    scenario({{"steps",
               {claude_text_step("working "), {{"replay_follow_up", true}}, claude_text_step("stopped"),
                {{"result", json::object()}}}}});
    auto running = start(turn(), "m-race");
    ASSERT_TRUE(wait_accepting("m-race"));
    // Inside the three seconds the first pass spends preparing the input.
    std::optional<steering::ToolExecution> tool = steering::tool_started("m-race");
    ASSERT_TRUE(tool);
    auto got = runtime::block_on(answer.receive());
    tool.reset();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE((**got).accepted);
    EXPECT_EQ(outcome->text, "working stopped");
    const std::vector<json> written = stdin_lines();
    ASSERT_EQ(written.size(), 2u) << "no interrupt line";
    EXPECT_EQ(written[1]["type"], "user");
}

TEST_F(ClaudeDriverTest, AnOrdinaryFollowUpIsWrittenAtOnceAndKeepsTheTurnOpenUntilReplayed) {
    auto registration = register_local("m-follow");
    ASSERT_TRUE(registration);
    auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
    auto [signal, signalled] = runtime::oneshot<bool>();
    auto [unreplayed_reply, unreplayed] = runtime::oneshot<steering::SteeringAnswer>();
    {
        steering::Input first = queued_input("m-follow", "u-2", "and add music", reply);
        first.immediate_signal = signal;
        queue("m-follow", std::move(first));
        queue("m-follow", queued_input("m-follow", "u-3", "never replayed", unreplayed_reply));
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
    // Written before the stand-in exits, it waits for an acknowledgement that
    // never comes; written after, the pipe is closed. Both are uncertain.
    EXPECT_THAT(left->error(), testing::HasSubstr("delivery is uncertain"));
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

// Follow-ups sent from the page while the turn runs, through the inbox: the
// first cannot be prepared and is answered with the server's error while the
// turn goes on; the second goes out as the server prepared it, pictures
// included, and is shown in the chat before what Claude Code says after it.
TEST_F(ClaudeDriverTest, AFollowUpSentDuringTheTurnGoesOutAsTheServerPreparedIt) {
    using server::test_support::raw_reply;
    auto registration = register_local("m-live");
    ASSERT_TRUE(registration);
    const json logo = {{"data_b64", "aGVsbG8="}, {"mime", "image/png"}};
    stand_in_.script("POST", "/v0/agent/chat/prepare-input",
                     {raw_reply(500, "prepare broke"),
                      raw_reply(200, json{{"images", {logo}}, {"message", "steer: with the logo"}}.dump())});
    scenario({{"steps",
               {claude_text_step("Cutting."), {{"replay_follow_up", true}}, claude_text_step("Now the music."),
                {{"result", json::object()}}}}});
    auto running = start(turn(), "m-live");
    ASSERT_TRUE(wait_accepting("m-live"));

    auto refused = steering_testing::submit_async(steering_testing::steer_submission("m-live", "no", "u-bad"));
    auto refused_answer = steering_testing::answer_of(refused);
    ASSERT_TRUE(refused_answer) << "answered while the turn runs";
    ASSERT_FALSE(refused_answer->has_value());
    EXPECT_NE(refused_answer->error().find("prepare broke"), std::string::npos) << refused_answer->error();

    auto taken = steering_testing::submit_async(steering_testing::steer_submission("m-live", "add the logo", "u-logo"));
    auto taken_answer = steering_testing::answer_of(taken);
    ASSERT_TRUE(taken_answer && *taken_answer);
    EXPECT_EQ(**taken_answer, (server::agent::SteeringReply{true, std::nullopt}));

    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "Cutting.Now the music.");
    EXPECT_EQ(outcome->error, std::nullopt);

    const std::vector<json> written = stdin_lines();
    ASSERT_EQ(written.size(), 2u) << "the first message and the prepared follow-up";
    EXPECT_TRUE(written[1].contains("uuid") && written[1]["uuid"].is_string());
    EXPECT_EQ(written[1]["message"]["content"],
              (json::array({{{"text", "steer: with the logo"}, {"type", "text"}},
                            {{"source", {{"data", "aGVsbG8="}, {"media_type", "image/png"}, {"type", "base64"}}},
                             {"type", "image"}}})));
    {
        std::lock_guard lock(g_claude_chunks_mutex);
        std::vector<json> shown;
        for (const auto& chunk : g_claude_chunks) shown.push_back(json::parse(chunk));
        EXPECT_EQ(shown, (std::vector<json>{{{"text", "Cutting."}, {"type", "text_delta"}},
                                            {{"id", "u-logo"}, {"text", "add the logo"}, {"type", "user_input"}},
                                            {{"text", "Now the music."}, {"type", "text_delta"}}}));
    }
    EXPECT_EQ(sent("POST", "/v0/agent/chat/prepare-input").size(), 2u);
    const auto records = sent("POST", "/v0/agent/chat/record-input");
    ASSERT_EQ(records.size(), 1u) << "only the follow-up that reached Claude Code is recorded";
    const json record = json::parse(records[0].body);
    EXPECT_EQ(record["input_id"], "u-logo");
    EXPECT_EQ(record["before_content"], "Cutting.");
}

TEST_F(ClaudeDriverTest, AFollowUpSubmittedWhileAToolRunsWaitsUntilTheToolEnds) {
    auto registration = register_local("m-tool");
    ASSERT_TRUE(registration);
    scenario({{"steps",
               {claude_text_step("Looking."), {{"replay_follow_up", true}}, claude_text_step("Done."),
                {{"result", json::object()}}}}});
    auto running = start(turn(), "m-tool");
    ASSERT_TRUE(wait_accepting("m-tool"));
    std::optional<steering::ToolExecution> tool = steering::tool_started("m-tool");
    ASSERT_TRUE(tool);
    auto answer = steering_testing::submit_async(steering_testing::steer_submission("m-tool", "after it", "u-t"));
    ASSERT_TRUE(steering_testing::wait_queued("m-tool", 1));
    // The driver is woken by the submission, yet leaves the input queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(steering_testing::queued_for("m-tool"), 1u) << "taken while the tool still ran";
    EXPECT_TRUE(sent("POST", "/v0/agent/chat/prepare-input").empty());
    tool.reset();  // the tool ends: the driver looks again
    auto got = steering_testing::answer_of(answer);
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE((**got).accepted);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->text, "Looking.Done.");
}

TEST_F(ClaudeDriverTest, AChildThatDiesAnsweringAFollowUpFailsTheTurn) {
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
        auto registration = register_local("m-dies");
        ASSERT_TRUE(registration);
        auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
        {
            steering::Input input = queued_input("m-dies", "u-dies", "and the credits", reply);
            input.immediate_now = c.immediate;
            queue("m-dies", std::move(input));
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
    auto registration = register_local("m-stuck");
    ASSERT_TRUE(registration);
    // Far more than the pipe holds, to a child that reads no more.
    stand_in_.script("POST", "/v0/agent/chat/prepare-input",
                     {server::test_support::raw_reply(
                         200, json{{"images", json::array()}, {"message", std::string(4 << 20, 'a')}}.dump())});
    auto [reply, answer] = runtime::oneshot<steering::SteeringAnswer>();
    queue("m-stuck", queued_input("m-stuck", "u-stuck", "a long one", reply));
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
    // Cut off in its write it is uncertain; cut off while still being
    // prepared it was not taken.
    EXPECT_TRUE(!got->has_value() || !(**got).accepted) << "the cut-off follow-up is never reported taken";
}

// Claude Code has given its result and waits on its input, the turn kept
// open only for queued follow-ups. One the server cannot prepare reaches
// nobody: the next queued one still goes out, and when none is left the
// turn ends instead of waiting for a result that will never come.
TEST_F(ClaudeDriverTest, FollowUpsFailingToPrepareAtAResultNeitherHoldTheTurnNorTheOnesBehind) {
    using server::test_support::raw_reply;
    struct Case {
        const char* id;
        bool second;  // a second follow-up, prepared fine, queued behind the failing one
    };
    for (const Case& c : {Case{"m-idle-one", false}, Case{"m-idle-two", true}}) {
        SCOPED_TRACE(c.id);
        {
            std::lock_guard lock(g_claude_chunks_mutex);
            g_claude_chunks.clear();
        }
        const fs::path gate = scratch_.path() / (std::string(c.id) + ".go");
        auto registration = register_local(c.id);
        ASSERT_TRUE(registration);
        std::vector<test::HttpReply> prepared{raw_reply(500, "prepare broke")};
        if (c.second) {
            prepared.push_back(raw_reply(200, json{{"images", json::array()}, {"message", "steer: fine"}}.dump()));
        }
        stand_in_.script("POST", "/v0/agent/chat/prepare-input", prepared);
        json steps =
            json::array({claude_text_step("Cut."), {{"wait_file", gate.string()}}, {{"result", json::object()}}});
        if (c.second) {
            steps.push_back({{"replay_follow_up", true}});
            steps.push_back(claude_text_step("Music."));
            steps.push_back({{"result", json::object()}});
        }
        scenario({{"steps", steps}});
        auto running = start(turn(), c.id);
        ASSERT_TRUE(wait_accepting(c.id));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard lock(g_claude_chunks_mutex);
                if (!g_claude_chunks.empty() || std::chrono::steady_clock::now() > give_up) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Past the pass after "Cut.", queued with no wake-up: only the result's pass takes them.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto [bad_reply, bad_answer] = runtime::oneshot<steering::SteeringAnswer>();
        auto [good_reply, good_answer] = runtime::oneshot<steering::SteeringAnswer>();
        queue(c.id, queued_input(c.id, "u-bad", "no", bad_reply));
        if (c.second) queue(c.id, queued_input(c.id, "u-good", "add music", good_reply));
        test::write_text(gate, "go");

        const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!ended) server::agent::turn::request_stream_cancel(std::string(c.id));
        EXPECT_TRUE(ended) << "the turn waited on an idle Claude Code";
        auto outcome = running.get();
        ASSERT_TRUE(outcome) << outcome.error();
        if (!ended) continue;
        EXPECT_EQ(outcome->error, std::nullopt);
        EXPECT_EQ(outcome->text, c.second ? "Cut.Music." : "Cut.");
        auto bad = runtime::block_on(bad_answer.receive());
        ASSERT_TRUE(bad);
        ASSERT_FALSE(bad->has_value());
        EXPECT_NE(bad->error().find("prepare broke"), std::string::npos) << bad->error();
        if (c.second) {
            auto good = runtime::block_on(good_answer.receive());
            ASSERT_TRUE(good);
            ASSERT_TRUE(good->has_value()) << good->error();
            EXPECT_TRUE((**good).accepted);
        }
    }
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
