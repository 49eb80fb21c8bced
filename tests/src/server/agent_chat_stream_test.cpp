#include "server/agent_chat_stream.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/agent_turns.hpp"
#include "server/client.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "support/product_server/agent_chat_stream_routes.hpp"

namespace tavik::server::agent {
namespace {

// What a turn sent to the page.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> chunks;
    std::vector<std::pair<bool, std::optional<std::string>>> dones;

    StreamHooks hooks() {
        StreamHooks hooks;
        hooks.chunk = [this](std::string_view payload) {
            std::lock_guard lock(mutex);
            chunks.emplace_back(payload);
        };
        hooks.done = [this](bool ok, std::optional<std::string> error) {
            std::lock_guard lock(mutex);
            dones.emplace_back(ok, std::move(error));
        };
        return hooks;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& chunk : chunks) {
            const auto value = nlohmann::json::parse(chunk, nullptr, false);
            out.push_back(value.is_object() ? value.value("text", chunk) : chunk);
        }
        return out;
    }
};

// A body replayed from a list; once it is used up, every call is a tick.
class ScriptedBody : public ChunkSource {
public:
    explicit ScriptedBody(std::vector<BodyFrame> frames, std::function<void()> on_tick = {})
        : frames_(frames.begin(), frames.end()), on_tick_(std::move(on_tick)) {}
    runtime::Task<BodyFrame> next(std::chrono::milliseconds) override {
        if (frames_.empty()) {
            if (on_tick_) on_tick_();
            co_await runtime::sleep_for(std::chrono::milliseconds(1));
            co_return BodyFrame{BodyFrame::Kind::tick, {}};
        }
        BodyFrame frame = std::move(frames_.front());
        frames_.pop_front();
        co_return frame;
    }

private:
    std::deque<BodyFrame> frames_;
    std::function<void()> on_tick_;
};

BodyFrame data(std::string bytes) { return {BodyFrame::Kind::data, std::move(bytes)}; }
BodyFrame tick() { return {BodyFrame::Kind::tick, {}}; }

// A clock that moves only when told to.
struct ManualClock {
    std::shared_ptr<std::atomic<long long>> seconds = std::make_shared<std::atomic<long long>>(0);
    StreamTiming timing() const {
        StreamTiming timing;
        auto held = seconds;
        timing.now = [held] { return std::chrono::steady_clock::time_point(std::chrono::seconds(held->load())); };
        return timing;
    }
};

// Each read of the body first sets the clock to the next of `at`.
class ClockedBody : public ChunkSource {
public:
    ClockedBody(std::shared_ptr<std::atomic<long long>> clock, std::vector<long long> at, std::vector<BodyFrame> frames)
        : clock_(std::move(clock)), at_(std::move(at)), inner_(std::move(frames)) {}
    runtime::Task<BodyFrame> next(std::chrono::milliseconds tick_length) override {
        if (reads_ < at_.size()) clock_->store(at_[reads_]);
        ++reads_;
        auto inner = inner_.next(tick_length);
        co_return co_await std::move(inner);
    }
    std::size_t reads_ = 0;

private:
    std::shared_ptr<std::atomic<long long>> clock_;
    std::vector<long long> at_;
    ScriptedBody inner_;
};

TEST(AgentForwardSse, SilenceEndsAtTheIdleLimitAndAKeepAliveRestartsIt) {
    ManualClock clock;
    Seen seen;
    // A tick at 2000 s, a keep-alive comment at 2000 s, ticks at 4099 s
    // (2099 s after it: still alive) and at 4100 s (idle).
    ClockedBody body(clock.seconds, {2000, 2000, 4099, 4100}, {tick(), data(": keep-alive\n\n"), tick(), tick()});
    auto result = runtime::block_on(forward_sse(nullptr, body, seen.hooks(), clock.timing()));
    ASSERT_FALSE(result);
    EXPECT_EQ(body.reads_, 4u);
    EXPECT_EQ(result.error().to_string(), "network error: The server stopped responding.");
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_EQ(seen.dones[0], (std::pair<bool, std::optional<std::string>>{
                                 false, std::string("network error: The server stopped responding.")}));
    EXPECT_TRUE(seen.chunks.empty());
}

TEST(AgentForwardSse, TransportFailureAfterAServerErrorKeepsTheServersText) {
    Seen seen;
    ScriptedBody body({data("data: {\"type\":\"error\",\"detail\":\"quota\"}\n\n"),
                       BodyFrame{BodyFrame::Kind::error, "connection reset"}});
    auto result = runtime::block_on(forward_sse(nullptr, body, seen.hooks()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "network error: quota");
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_EQ(seen.dones[0].second, "quota");
    EXPECT_EQ(seen.chunks.size(), 1u);

    Seen plain;
    ScriptedBody broken({BodyFrame{BodyFrame::Kind::error, "connection reset"}});
    auto failed = runtime::block_on(forward_sse(nullptr, broken, plain.hooks()));
    ASSERT_FALSE(failed);
    EXPECT_EQ(plain.dones.at(0).second, "network error: connection reset");
}

TEST(AgentForwardSse, ANativeHandlerFailureEndsWithoutADoneAndHandledEventsStayOff) {
    Seen seen;
    StreamHooks hooks = seen.hooks();
    hooks.native = [](std::string payload, std::shared_ptr<std::set<std::string>>)
        -> runtime::Task<std::expected<bool, ServerError>> {
        if (payload.find("fail") != std::string::npos) co_return std::unexpected(ServerError::unauthorized());
        co_return payload.find("web_fetch") != std::string::npos;
    };
    ScriptedBody body({data("data: {\"type\":\"tool_call\",\"id\":\"1\",\"name\":\"web_fetch\"}\n\n"
                            "data: {\"type\":\"tool_call\",\"id\":\"2\",\"name\":\"timeline_read\"}\n\n"
                            "data: {\"type\":\"tool_call\",\"id\":\"3\",\"name\":\"fail\"}\n\n")});
    auto result = runtime::block_on(forward_sse(nullptr, body, hooks));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "unauthorized (check API token)");
    EXPECT_TRUE(seen.dones.empty());
    ASSERT_EQ(seen.chunks.size(), 1u);
    EXPECT_NE(seen.chunks[0].find("timeline_read"), std::string::npos);
}

runtime::Task<std::expected<void, ServerError>> forward_in_turn(const turn::AgentTurnGuard& guard, ChunkSource& body,
                                                                StreamHooks hooks) {
    auto forwarding = forward_sse(nullptr, body, std::move(hooks));
    auto scoped = guard.scope(std::move(forwarding));
    co_return co_await std::move(scoped);
}

TEST(AgentForwardSse, ACancelDuringAQuietStreamEndsOk) {
    auto guard = turn::try_claim_agent_turn(std::string("sse-cancel"), std::string("m-sse-cancel"));
    ASSERT_TRUE(guard);
    Seen seen;
    StreamHooks hooks = seen.hooks();
    auto chunk = hooks.chunk;
    hooks.chunk = [chunk](std::string_view payload) {
        chunk(payload);
        turn::request_stream_cancel(std::string("m-sse-cancel"));
    };
    ScriptedBody body({data("data: {\"type\":\"text_delta\",\"text\":\"a\"}\n\n")});
    auto result = runtime::block_on(forward_in_turn(*guard, body, hooks));
    EXPECT_TRUE(result);
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_TRUE(seen.dones[0].first);
    EXPECT_EQ(seen.dones[0].second, std::nullopt);
}

TEST(AgentForwardSse, AStopSendsNothingMoreOfTheChunkItCameIn) {
    auto guard = turn::try_claim_agent_turn(std::string("sse-cancel-chunk"), std::string("m-sse-cancel-chunk"));
    ASSERT_TRUE(guard);
    Seen seen;
    StreamHooks hooks = seen.hooks();
    auto chunk = hooks.chunk;
    hooks.chunk = [chunk](std::string_view payload) {
        chunk(payload);
        turn::request_stream_cancel(std::string("m-sse-cancel-chunk"));
    };
    ScriptedBody body({data("data: {\"type\":\"text_delta\",\"text\":\"a\"}\n\n"
                            "data: {\"type\":\"text_delta\",\"text\":\"b\"}\n\n"
                            "data: {\"type\":\"text_delta\",\"text\":\"c\"}\n\n")});
    auto result = runtime::block_on(forward_in_turn(*guard, body, hooks));
    EXPECT_TRUE(result);
    EXPECT_EQ(seen.chunks.size(), 1u);
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_TRUE(seen.dones[0].first);
}

TEST(AgentChatStatusText, StatusReasonAndBody) {
    EXPECT_EQ(status_error_text(502, "upstream down"), "502 Bad Gateway: upstream down");
    EXPECT_EQ(status_error_text(500, ""), "500 Internal Server Error: ");
    EXPECT_EQ(status_error_text(403, "no"), "403 Forbidden: no");
}

class AgentHostedTurnTest : public test_support::AgentRuntimeTest {
protected:
    AgentChatStreamRequest request_for(std::string message, bool with_session = true) {
        nlohmann::json value{{"message", std::move(message)}};
        if (with_session) value["session_id"] = "sess-1";
        return AgentChatStreamRequest::from_value(value).value();
    }
    std::expected<void, ServerError> run(AgentChatStreamRequest request, Seen& seen, HostedTurnOptions options = {}) {
        options.hooks = seen.hooks();
        return runtime::block_on(agent_chat_stream(nullptr, *client_, std::move(request), account_, std::move(options)));
    }
};

TEST_F(AgentHostedTurnTest, EventsReachThePageInOrderWithOneDone) {
    for (const char* framing : {"lf", "crlf", "comments"}) {
        Seen seen;
        auto result = run(request_for(std::string("transcript:") + framing), seen);
        ASSERT_TRUE(result) << framing << ": " << result.error().to_string();
        const auto expected = std::string(framing) == "comments" ? std::vector<std::string>{"a", "b", R"({"type":"done"})"}
                                                                  : std::vector<std::string>{"one", "two", "thr",
                                                                                             R"({"type":"done"})"};
        EXPECT_EQ(seen.texts(), expected) << framing;
        ASSERT_EQ(seen.dones.size(), 1u);
        EXPECT_TRUE(seen.dones[0].first);
    }
    const auto posted = sent("POST", "/v0/agent/chat/stream");
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(posted[0].header("X-Tavik-Video-Label-Ids"), "1");
    EXPECT_EQ(posted[0].header("X-Tavik-Stream-Idle-Timeout"), "1");
    EXPECT_EQ(nlohmann::json::parse(posted[0].body).value("message", ""), "transcript:lf");
}

TEST_F(AgentHostedTurnTest, CharactersSplitAcrossPiecesArriveWhole) {
    Seen seen;
    ASSERT_TRUE(run(request_for("transcript:split"), seen));
    const auto texts = seen.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x8E\xAC");
    EXPECT_EQ(texts[1], "\xF0\x9F\x98\x80");
}

TEST_F(AgentHostedTurnTest, StreamVerdicts) {
    struct Case {
        const char* transcript;
        std::string done_error;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"error_after_done", "late", "network error: late"},
        {"no_done", "Agent connection ended before the response completed",
         "network error: Agent connection ended before the response completed"},
        {"big", "network error: the agent stream sent an event larger than 16 MiB",
         "network error: the agent stream sent an event larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        Seen seen;
        auto result = run(request_for(std::string("transcript:") + c.transcript), seen);
        ASSERT_FALSE(result) << c.transcript;
        EXPECT_EQ(result.error().to_string(), c.error) << c.transcript;
        ASSERT_EQ(seen.dones.size(), 1u) << c.transcript;
        EXPECT_FALSE(seen.dones[0].first);
        EXPECT_EQ(seen.dones[0].second, c.done_error) << c.transcript;
    }
}

TEST_F(AgentHostedTurnTest, StatusErrorsGiveTheDoneTextAndTheErrorKind) {
    struct Case {
        int status;
        std::string body;
        std::string done_error;
        std::string error;
    };
    const std::vector<Case> cases = {
        {403, "nope", "403 Forbidden: nope", "unauthorized (check API token)"},
        {401, "", "401 Unauthorized: ", "unauthorized (check API token)"},
        {500, "", "500 Internal Server Error: ", "unexpected status 500: "},
        {502, "upstream down", "502 Bad Gateway: upstream down", "unexpected status 502: upstream down"},
    };
    for (const auto& c : cases) {
        stand_in_.script("POST", "/v0/agent/chat/stream", {test_support::raw_reply(c.status, c.body)});
        Seen seen;
        auto result = run(request_for("hello"), seen);
        ASSERT_FALSE(result) << c.status;
        EXPECT_EQ(result.error().to_string(), c.error);
        ASSERT_EQ(seen.dones.size(), 1u);
        EXPECT_EQ(seen.dones[0], (std::pair<bool, std::optional<std::string>>{false, c.done_error}));
    }
}

TEST_F(AgentHostedTurnTest, TheAccountChangingBeforeTheAnswerEndsWithoutADone) {
    change_during("POST", "/v0/agent/chat/stream", Change::SignOut);
    Seen seen;
    auto result = run(request_for("hello"), seen);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ServerError::Kind::AuthSessionChanged);
    EXPECT_TRUE(seen.dones.empty());
    EXPECT_TRUE(seen.chunks.empty());
}

TEST_F(AgentHostedTurnTest, AnUnreachableServerIsANetworkErrorWithoutADone) {
    AccountBearer elsewhere = account_;
    Seen seen;
    stand_in_.script("POST", "/v0/agent/chat/stream", {test::delayed(test_support::raw_reply(200, ""), std::chrono::seconds(5))});
    HostedTurnOptions options;
    options.timeout = std::chrono::milliseconds(300);
    auto result = run(request_for("hello"), seen, std::move(options));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ServerError::Kind::Network);
    EXPECT_TRUE(seen.dones.empty());
}

TEST_F(AgentHostedTurnTest, AStreamNeedsNoThreadOfTheBlockingPool) {
    // Every thread of the blocking pool is held (as that many streaming
    // turns held them once); a turn still streams. The pool's width is
    // the run time's own rule.
    const unsigned width = std::max(8U, 4 * std::thread::hardware_concurrency());
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto holding = std::make_shared<std::atomic<unsigned>>(0);
    auto gave_up = std::make_shared<std::atomic<bool>>(false);
    for (unsigned i = 0; i < width; ++i) {
        asio::post(runtime::blocking_pool(), [release, holding, gave_up] {
            holding->fetch_add(1);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!release->load()) {
                if (std::chrono::steady_clock::now() > limit) {
                    gave_up->store(true);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            holding->fetch_sub(1);
        });
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (holding->load() < width && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(holding->load(), width);

    Seen seen;
    auto result = run(request_for("transcript:lf"), seen);
    // The turn ended while the pool was still held, not once it let go.
    EXPECT_FALSE(gave_up->load());
    release->store(true);
    while (holding->load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(seen.texts().size(), 4u);
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_TRUE(seen.dones[0].first);
}

runtime::Task<std::expected<void, ServerError>> hosted_in_turn(const turn::AgentTurnGuard& guard,
                                                               const TavikServerClient& client,
                                                               AgentChatStreamRequest request, AccountBearer bearer,
                                                               HostedTurnOptions options) {
    auto streaming = agent_chat_stream(nullptr, client, std::move(request), std::move(bearer), std::move(options));
    auto scoped = guard.scope(std::move(streaming));
    co_return co_await std::move(scoped);
}

TEST_F(AgentHostedTurnTest, CancelMidStreamEndsOkPromptly) {
    auto guard = turn::try_claim_agent_turn(std::string("hosted-cancel"), std::string("m-hosted-cancel"));
    ASSERT_TRUE(guard);
    Seen seen;
    HostedTurnOptions options;
    options.hooks = seen.hooks();
    auto chunk = options.hooks.chunk;
    std::atomic<std::chrono::steady_clock::time_point::rep> cancelled_at{0};
    options.hooks.chunk = [chunk, &cancelled_at](std::string_view payload) {
        chunk(payload);
        if (cancelled_at.load() == 0) {
            cancelled_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
            turn::request_stream_cancel(std::string("m-hosted-cancel"));
        }
    };
    auto result = runtime::block_on(
        hosted_in_turn(*guard, *client_, request_for("transcript:slow"), account_, std::move(options)));
    const auto ended = std::chrono::steady_clock::now().time_since_epoch().count();
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_TRUE(seen.dones[0].first);
    // A minute of stream, cut after its first event (generously bounded).
    EXPECT_LT(std::chrono::steady_clock::duration(ended - cancelled_at.load()), std::chrono::seconds(10));
    EXPECT_LT(seen.chunks.size(), 50u);
}

TEST_F(AgentHostedTurnTest, AServerSilentBeforeItsFirstEventEndsAtTheIdleLimit) {
    // Each look at the clock moves it 1000 s on: the limit passes in the
    // wait for the answer's head, long before the stand-in speaks.
    auto calls = std::make_shared<std::atomic<long long>>(0);
    HostedTurnOptions options;
    options.timing.now = [calls] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(1000 * calls->fetch_add(1)));
    };
    Seen seen;
    auto result = run(request_for("transcript:silent"), seen, std::move(options));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "network error: The server stopped responding.");
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_FALSE(seen.dones[0].first);
    EXPECT_TRUE(seen.chunks.empty());
}

TEST_F(AgentHostedTurnTest, AStopBeforeTheFirstEventEndsOkWithoutWaitingForIt) {
    auto guard = turn::try_claim_agent_turn(std::string("hosted-early-stop"), std::string("m-hosted-early"));
    ASSERT_TRUE(guard);
    Seen seen;
    HostedTurnOptions options;
    options.hooks = seen.hooks();
    // The stop comes while the turn waits for the head (the stand-in holds
    // it for two minutes); the clock call is the hook into that wait.
    auto calls = std::make_shared<std::atomic<int>>(0);
    options.timing.now = [calls] {
        if (calls->fetch_add(1) == 2) turn::request_stream_cancel(std::string("m-hosted-early"));
        return std::chrono::steady_clock::time_point();
    };
    const auto started = std::chrono::steady_clock::now();
    auto result = runtime::block_on(
        hosted_in_turn(*guard, *client_, request_for("transcript:silent"), account_, std::move(options)));
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(seen.dones.size(), 1u);
    EXPECT_TRUE(seen.dones[0].first);
    EXPECT_TRUE(seen.chunks.empty());
    // Two minutes of silence, cut at the stop (generously bounded).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
}  // namespace tavik::server::agent
