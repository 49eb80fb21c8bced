// The local turn runner: routing by provider, the Claude Code turn's
// preparation against the product-server stand-in, the first message
// (resumed, seeded or plain), continuation while the end-of-turn hold hands
// back messages, and what is remembered and recorded at the end. The MCP
// endpoint and the Claude Code driver are scripted here.

#include "local_agent/runtime.hpp"

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "local_agent/subscription.hpp"
#include "server/agent_turns.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "subscription_runtime/native_subscription.hpp"
#include "support/fake_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::test_support::raw_reply;

// What the scripted endpoint and driver saw, and what they answer.
struct RunnerScript {
    std::mutex mutex;
    std::vector<TurnOpening> openings;
    std::vector<ClaudeRunInput> runs;
    // One per run: the outcome (or driver error) and the calls the agent
    // makes during it.
    std::deque<std::pair<std::expected<TurnOutcome, std::string>, std::vector<json>>> answers;
    std::vector<json> calls;
    bool ended = false;
    std::optional<std::string> open_error;
    // Runs while the agent runs (outside the lock), e.g. an account change.
    std::function<void()> during_run;
};

class RunnerEndpoint final : public OpenTurnEndpoint {
public:
    explicit RunnerEndpoint(std::shared_ptr<RunnerScript> script) : script_(std::move(script)) {}
    std::string url() const override { return "http://127.0.0.1:1/mcp/0123456789abcdef0123456789abcdef"; }
    std::vector<json> recorded_calls() const override {
        std::lock_guard lock(script_->mutex);
        return script_->calls;
    }
    std::vector<json> end_turn() override {
        std::lock_guard lock(script_->mutex);
        script_->ended = true;
        return std::exchange(script_->calls, {});
    }

private:
    std::shared_ptr<RunnerScript> script_;
};

ClaudeDrivers runner_drivers(std::shared_ptr<RunnerScript> script) {
    ClaudeDrivers drivers;
    drivers.open_turn = [script](TurnOpening opening) -> std::expected<std::unique_ptr<OpenTurnEndpoint>, std::string> {
        std::lock_guard lock(script->mutex);
        if (script->open_error) return std::unexpected(*script->open_error);
        script->openings.push_back(std::move(opening));
        return std::make_unique<RunnerEndpoint>(script);
    };
    drivers.run = [script](platform::AppHandle*,
                           ClaudeRunInput run) -> runtime::Task<std::expected<TurnOutcome, std::string>> {
        if (script->during_run) script->during_run();
        std::lock_guard lock(script->mutex);
        script->runs.push_back(std::move(run));
        if (script->answers.empty()) co_return std::unexpected(std::string("no scripted answer"));
        auto [answer, calls] = std::move(script->answers.front());
        script->answers.pop_front();
        for (auto& call : calls) script->calls.push_back(std::move(call));
        co_return answer;
    };
    return drivers;
}

TurnOutcome runner_outcome(std::string text, std::optional<std::string> session,
                           std::optional<std::string> error = {}) {
    return TurnOutcome{std::move(text), std::move(session), std::move(error)};
}

class LocalTurnRunner : public server::test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        AgentRuntimeTest::SetUp();
        ASSERT_FALSE(bin_.path().empty());
        claude_ = bin_.path() / "claude";
        std::ofstream(claude_) << "#!/bin/sh\nexit 0\n";
        ::chmod(claude_.c_str(), 0755);
        path_.emplace("PATH", bin_.path().string() + ":/usr/bin:/bin");
    }

    // A session no earlier run of this program has used (the stored resume
    // ids live for the whole process).
    static std::string unique_session(const std::string& base) {
        static std::atomic<int> next{0};
        return base + "-" + std::to_string(next++);
    }

    server::agent::AgentChatStreamRequest request(std::string session, std::string model = "local:claude:opus") {
        auto value = json{{"message", "cut the intro"},
                          {"session_id", std::move(session)},
                          {"model", std::move(model)},
                          {"effort", "high"},
                          {"locale", "de"}};
        return server::agent::AgentChatStreamRequest::from_value(value).value();
    }

    void serve_history(std::vector<std::pair<std::string, std::string>> turns) {
        stand_in_.add_route("GET", "/v0/agent/history/{}/turns", [turns](const test::HttpRequest&) {
            json listed = json::array();
            for (const auto& [role, content] : turns) listed.push_back({{"role", role}, {"content", content}});
            return test::json_reply(200, json{{"session_id", "s"}, {"turns", listed}});
        });
    }

    std::expected<TurnOutcome, server::ServerError> run(LocalProvider provider, server::agent::AgentChatStreamRequest r,
                                                        platform::AppHandle* app = nullptr) {
        return runtime::block_on(
            run_inner_with(app, *client_, nullptr, provider, std::move(r), runner_drivers(script_)));
    }

    std::shared_ptr<RunnerScript> script_ = std::make_shared<RunnerScript>();
    test::ScratchDir bin_{"runner-bin"};
    fs::path claude_;
    std::optional<test::ScopedEnv> path_;
};

TEST_F(LocalTurnRunner, GeminiIsRefusedAndCodexNeverStartsAChild) {
    auto refused = run(LocalProvider::Gemini, request("sess-gemini", "local:gemini"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "io error: " + std::string(kGeminiRefusal));
    EXPECT_TRUE(stand_in_.recorded().empty()) << "no server call";

    auto codex = run(LocalProvider::Codex, request("sess-codex", "local:codex"));
    ASSERT_FALSE(codex);
    EXPECT_TRUE(codex.error().to_string().starts_with("io error: ")) << codex.error().to_string();
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/agent/local-runtime/turn").empty());
    EXPECT_TRUE(script_->runs.empty() && script_->openings.empty());
}

TEST_F(LocalTurnRunner, ASubscriptionTurnWithoutASignedInFacadeOpensNothing) {
    const subscription_runtime::NativeSubscription native;
    auto ran = runtime::block_on(subscription::run(request("sess-sub", "local:codex"), native, nullptr, nullptr));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().to_string(), "io error: authenticated account changed during request");
    EXPECT_TRUE(stand_in_.recorded("POST", "/v0/agent/subscription-runtime/turn").empty());
}

TEST_F(LocalTurnRunner, AFreshTurnIsSeededContinuedWhileTheHoldHandsBackAndRecorded) {
    const std::string session_fresh = unique_session("sess-runner-fresh");
    serve_history({{"user", "earlier ask"}, {"assistant", "earlier answer"}, {"user", "cut the intro"}});
    stand_in_.script("POST", "/v0/agent/local-runtime/hold", {raw_reply(200, R"({"message":"go on"})")});
    script_->answers.push_back({runner_outcome("Hello", "claude-1"), {json{{"name", "timeline_read"}}}});
    script_->answers.push_back({runner_outcome("More", std::nullopt), {}});
    auto& shell = test::FakeShell::make();

    auto ran = run(LocalProvider::Claude, request(session_fresh), &shell);
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->text, "Hello\n\nMore");
    EXPECT_EQ(ran->session_id, "claude-1") << "a continuation without an id keeps the earlier one";

    ASSERT_EQ(script_->runs.size(), 2u);
    const ClaudeRunInput& first = script_->runs[0];
    EXPECT_EQ(first.message,
              "Earlier in this conversation:\nuser: earlier ask\nassistant: earlier answer\n\nThe user now says:\ncut "
              "the intro");
    EXPECT_EQ(first.program, claude_);
    EXPECT_EQ(first.model, "opus");
    EXPECT_EQ(first.effort, "high");
    EXPECT_EQ(first.system_prompt, "You edit video.");
    EXPECT_EQ(first.images.size(), 1u);
    EXPECT_EQ(first.resume, std::nullopt);
    EXPECT_EQ(first.mcp_url, "http://127.0.0.1:1/mcp/0123456789abcdef0123456789abcdef");
    EXPECT_EQ(first.folder.filename(), "claude");
    EXPECT_TRUE(fs::is_directory(first.folder));
    const ClaudeRunInput& second = script_->runs[1];
    EXPECT_EQ(second.message, "go on");
    EXPECT_TRUE(second.images.empty());
    EXPECT_EQ(second.resume, "claude-1");

    ASSERT_EQ(script_->openings.size(), 1u);
    EXPECT_EQ(script_->openings[0].paging, 12000u);
    EXPECT_EQ(script_->openings[0].leave_cards_open, 0);
    ASSERT_EQ(script_->openings[0].tools.size(), 1u) << "no connector connected: the server's tools only";
    EXPECT_TRUE(script_->openings[0].handlers.tool && script_->openings[0].handlers.frames);
    EXPECT_TRUE(script_->ended);

    const auto holds = sent("POST", "/v0/agent/local-runtime/hold");
    ASSERT_EQ(holds.size(), 1u) << "the second run made no new call: no second hold";
    // The hold call's own body names the count "hold" (server/local_runtime).
    EXPECT_EQ(json::parse(holds[0].body), (json{{"hold", 0}, {"tools", {{{"name", "timeline_read"}}}}}));
    const auto records = sent("POST", "/v0/agent/local-runtime/record");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(json::parse(records[0].body), (json{{"content", "Hello\n\nMore"},
                                                  {"provider", "claude"},
                                                  {"session_id", session_fresh},
                                                  {"tools", {{{"name", "timeline_read"}}}}}));
    EXPECT_EQ(resume_id(LocalProvider::Claude, session_fresh), "claude-1");
    EXPECT_EQ(resume_id(LocalProvider::Codex, session_fresh), std::nullopt);

    std::vector<json> chunks;
    for (const auto& event : shell.events()) {
        if (event.event == "agent-chat-chunk")
            chunks.push_back(json::parse(event.payload["payload"].get<std::string>()));
    }
    ASSERT_EQ(chunks.size(), 1u) << "the runner's only chunk is the separator";
    EXPECT_EQ(chunks[0], (json{{"text", "\n\n"}, {"type", "text_delta"}}));
}

TEST_F(LocalTurnRunner, EveryHoldCountsAndALineFeedEndingJoinsWithOne) {
    const std::string session_holds = unique_session("sess-runner-holds");
    stand_in_.script("POST", "/v0/agent/local-runtime/hold",
                     {raw_reply(200, R"({"message":"second"})"), raw_reply(200, R"({"message":"third"})")});
    script_->answers.push_back({runner_outcome("one\n", "c-1"), {json{{"n", 1}}}});
    script_->answers.push_back({runner_outcome("", "c-2"), {json{{"n", 2}}}});
    script_->answers.push_back({runner_outcome("three", std::nullopt), {}});
    auto ran = run(LocalProvider::Claude, request(session_holds));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->text, "one\n\n\nthree") << "one line feed before each continuation of a text ending in one";
    EXPECT_EQ(ran->session_id, "c-2");
    ASSERT_EQ(script_->runs.size(), 3u);
    EXPECT_EQ(script_->runs[1].resume, "c-1");
    EXPECT_EQ(script_->runs[2].resume, "c-2");
    const auto holds = sent("POST", "/v0/agent/local-runtime/hold");
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_EQ(json::parse(holds[0].body)["hold"], 0);
    EXPECT_EQ(json::parse(holds[1].body)["hold"], 1);
    EXPECT_EQ(json::parse(holds[1].body)["tools"].size(), 2u) << "all the turn's calls so far";
    EXPECT_EQ(resume_id(LocalProvider::Claude, session_holds), "c-2");
}

TEST_F(LocalTurnRunner, AResumedTurnSendsThePlainMessageAndAQuietTurnIsNotRecorded) {
    const std::string session_resumed = unique_session("sess-runner-resumed");
    remember_resume_id(LocalProvider::Claude, session_resumed, "claude-old");
    serve_history({{"user", "earlier ask"}});
    script_->answers.push_back({runner_outcome("  \n", "claude-new"), {}});
    auto ran = run(LocalProvider::Claude, request(session_resumed, "local:claude:"));
    ASSERT_TRUE(ran) << ran.error().to_string();
    ASSERT_EQ(script_->runs.size(), 1u);
    EXPECT_EQ(script_->runs[0].message, "cut the intro");
    EXPECT_EQ(script_->runs[0].resume, "claude-old");
    EXPECT_EQ(script_->runs[0].model, std::nullopt) << "a bare colon names no model";
    EXPECT_EQ(sent("GET", "/v0/agent/history/" + session_resumed + "/turns").size(), 1u) << "fetched all the same";
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/hold").empty()) << "no tool call, no hold";
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/record").empty()) << "blank text and no calls";
    EXPECT_EQ(resume_id(LocalProvider::Claude, session_resumed), "claude-new");
}

TEST_F(LocalTurnRunner, ACancelledRunIsRecordedWithoutProviderAndEndsTheChatBadly) {
    const std::string session_cancel = unique_session("sess-runner-cancel");
    script_->answers.push_back({runner_outcome("half done\n", "claude-c", "cancelled"), {json{{"name", "a"}}}});
    auto& shell = test::FakeShell::make();
    auto ended = runtime::block_on(run_local_turn_with(&shell, *client_, nullptr, LocalProvider::Claude,
                                                       request(session_cancel), runner_drivers(script_)));
    ASSERT_TRUE(ended) << ended.error().to_string();
    EXPECT_EQ(script_->runs[0].message, "cut the intro") << "no history: the plain message";
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/hold").empty()) << "an outcome error stops before the hold";
    const auto records = sent("POST", "/v0/agent/local-runtime/record");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(json::parse(records[0].body).value("provider", json("claude")).is_null()) << "no provider named";
    EXPECT_EQ(resume_id(LocalProvider::Claude, session_cancel), "claude-c");
    const auto events = shell.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "agent-chat-done");
    EXPECT_EQ(events.back().payload["ok"], false);
    EXPECT_EQ(events.back().payload["error"], "cancelled");
    EXPECT_EQ(provider_for_session(session_cancel), std::nullopt);
}

TEST_F(LocalTurnRunner, AStopAfterTheRunAsksNoHold) {
    const std::string session = unique_session("sess-runner-stop");
    stand_in_.script("POST", "/v0/agent/local-runtime/hold", {raw_reply(200, R"({"message":"more"})")});
    script_->answers.push_back({runner_outcome("partial", "c-stop"), {json{{"name", "a"}}}});
    auto guard = server::agent::turn::try_claim_agent_turn(session, std::string("m-runner-stop"));
    ASSERT_TRUE(guard);
    // The user stops the turn while the agent runs.
    server::agent::turn::request_stream_cancel(std::string("m-runner-stop"));
    auto scoped = guard->scope(
        run_inner_with(nullptr, *client_, nullptr, LocalProvider::Claude, request(session), runner_drivers(script_)));
    auto ran = runtime::block_on(std::move(scoped));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(script_->runs.size(), 1u);
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/hold").empty());
    EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/record").size(), 1u) << "what it did is still recorded";
}

TEST_F(LocalTurnRunner, AFailedContinuationFailsTheTurnAndKeepsNothing) {
    const std::string session_broken = unique_session("sess-runner-broken");
    stand_in_.script("POST", "/v0/agent/local-runtime/hold", {raw_reply(200, R"({"message":"again"})")});
    script_->answers.push_back({runner_outcome("first", "claude-x"), {json{{"name", "a"}}}});
    script_->answers.push_back({std::unexpected(std::string("claude exited (exit status: 1) without a result")), {}});
    auto ran = run(LocalProvider::Claude, request(session_broken));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().to_string(), "io error: claude exited (exit status: 1) without a result");
    EXPECT_TRUE(script_->ended) << "the endpoint is closed all the same";
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/record").empty());
    EXPECT_EQ(resume_id(LocalProvider::Claude, session_broken), std::nullopt);
}

TEST_F(LocalTurnRunner, AnAccountChangeDuringTheRunSendsNoHoldAndNoRecordUnderTheNewBearer) {
    const std::string session = unique_session("sess-runner-switch");
    stand_in_.script("POST", "/v0/agent/local-runtime/hold", {raw_reply(200, R"({"message":"from the other account"})")});
    script_->answers.push_back({runner_outcome("done", "claude-s"), {json{{"name", "timeline_edit"}}}});
    // Another account signs in while the agent runs.
    stand_in_.add_account("token-2", "acct-b");
    auto client = client_;
    script_->during_run = [client] {
        client->bump_auth_epoch();
        client->set_access_token("token-2");
    };
    auto ran = run(LocalProvider::Claude, request(session));
    ASSERT_TRUE(ran) << ran.error().to_string();
    EXPECT_EQ(ran->text, "done");
    EXPECT_EQ(script_->runs.size(), 1u) << "no continuation from the other account's hold";
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/hold").empty()) << "the turn's calls stay with its account";
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/record").empty()) << "its transcript too";
    EXPECT_TRUE(script_->ended);
}

TEST_F(LocalTurnRunner, PreparationFailuresEndTheTurnBeforeAnyRun) {
    auto& shell = test::FakeShell::make();
    auto request_without_session = request("x");
    request_without_session.session_id.reset();
    auto no_session = runtime::block_on(run_local_turn_with(
        &shell, *client_, nullptr, LocalProvider::Claude, std::move(request_without_session), runner_drivers(script_)));
    ASSERT_FALSE(no_session);
    EXPECT_EQ(no_session.error().to_string(), "io error: local turn needs a session");
    EXPECT_TRUE(shell.events().empty()) << "no done event";

    script_->open_error = "mcp bind: Address already in use";
    auto unbound = run(LocalProvider::Claude, request("sess-runner-unbound"));
    ASSERT_FALSE(unbound);
    EXPECT_EQ(unbound.error().to_string(), "io error: mcp bind: Address already in use");
    EXPECT_TRUE(script_->runs.empty());

    stand_in_.clear_requests();
    path_.emplace("PATH", "/nonexistent-folder");
    fs::remove(claude_);
    auto missing = run(LocalProvider::Claude, request("sess-runner-missing"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().to_string().starts_with("io error: local_agent_not_installed: claude"))
        << missing.error().to_string();
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/turn").empty()) << "nothing asked of the server";
}

}  // namespace
}  // namespace tavik::local_agent
