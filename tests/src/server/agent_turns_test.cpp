#include "server/agent_turns.hpp"

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/agent_chat_events.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "utils/json/value.hpp"

namespace tavik::server::agent::turn {
namespace {

TEST(AgentTurnRegistry, ConcurrentClaimsOfOneKeyLetExactlyOneWin) {
    constexpr int kThreads = 16;
    std::barrier start(kThreads);
    std::atomic<int> won{0};
    std::vector<std::optional<AgentTurnGuard>> guards(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (auto claimed = try_claim_agent_turn(std::string("race-session"), "m-" + std::to_string(i))) {
                won.fetch_add(1);
                guards[i].emplace(std::move(*claimed));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(won.load(), 1);
    guards.clear();
    // Released: the key is free again.
    EXPECT_TRUE(try_claim_agent_turn(std::string("race-session"), std::nullopt).has_value());
}

TEST(AgentTurnRegistry, KeysAreTheSessionOrUnscopedAndReleaseFreesKeyAndBinding) {
    auto unscoped = try_claim_agent_turn(std::nullopt, std::string("m-u"));
    ASSERT_TRUE(unscoped);
    EXPECT_EQ(unscoped->session_key(), "unscoped");
    EXPECT_FALSE(try_claim_agent_turn(std::nullopt, std::string("m-u2")));
    EXPECT_FALSE(try_claim_agent_turn(std::string("unscoped"), std::nullopt));
    // An empty session id is an ordinary key of its own.
    auto empty = try_claim_agent_turn(std::string(""), std::nullopt);
    EXPECT_TRUE(empty);

    bind_turn_window(*unscoped, "main");
    EXPECT_EQ(turn_window(std::string("m-u")), "main");
    unscoped.reset();
    EXPECT_EQ(turn_window(std::string("m-u")), std::nullopt);
    EXPECT_TRUE(try_claim_agent_turn(std::nullopt, std::nullopt));
}

TEST(AgentTurnRegistry, ListingIsPerWindowAndSkipsTurnsWithoutABinding) {
    auto a = try_claim_agent_turn(std::string("list-a"), std::string("m-a"));
    auto b = try_claim_agent_turn(std::string("list-b"), std::string("m-b"));
    auto c = try_claim_agent_turn(std::string("list-c"), std::nullopt);
    ASSERT_TRUE(a && b && c);
    bind_turn_window(*a, "editor-1");
    bind_turn_window(*b, "editor-2");
    bind_turn_window(*c, "editor-1");  // no id: nothing to bind

    const auto listed = active_agent_turns("editor-1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (ActiveAgentTurn{"list-a", std::string("m-a"), {}}));
    EXPECT_TRUE(active_agent_turns("editor-9").empty());
    EXPECT_EQ(json::to_text(listed[0]).value(),
              R"({"session_id":"list-a","assistant_message_id":"m-a","pending_client_tool_ids":[]})");
    EXPECT_EQ(json::to_text(ActiveAgentTurn{"s", std::nullopt, {"t1"}}).value(),
              R"({"session_id":"s","assistant_message_id":null,"pending_client_tool_ids":["t1"]})");
}

TEST(AgentTurnRegistry, CancelByIdAndIdlessCancelOnlyWithASingleTurn) {
    auto first = try_claim_agent_turn(std::string("cancel-1"), std::string("m-1"));
    ASSERT_TRUE(first);
    const auto first_context = first->context();

    // One turn in the process: the id-less form cancels it.
    request_stream_cancel(std::nullopt);
    EXPECT_TRUE(first_context->cancel_requested());

    auto second = try_claim_agent_turn(std::string("cancel-2"), std::string("m-2"));
    auto third = try_claim_agent_turn(std::string("cancel-3"), std::nullopt);
    ASSERT_TRUE(second && third);
    const auto second_context = second->context();
    const auto third_context = third->context();
    // Several running: the id-less form cancels none; unknown ids nothing.
    request_stream_cancel(std::nullopt);
    request_stream_cancel(std::string("m-unknown"));
    EXPECT_FALSE(second_context->cancel_requested());
    EXPECT_FALSE(third_context->cancel_requested());
    request_stream_cancel(std::string("m-2"));
    EXPECT_TRUE(second_context->cancel_requested());
    EXPECT_FALSE(third_context->cancel_requested());
}

TEST(AgentTurnRegistry, AStopBeforeTheClaimIsKeptForThatMessagesTurn) {
    // The stop is answered at once; the start may reach the claim later.
    request_stream_cancel(std::string("m-early"));
    auto other = try_claim_agent_turn(std::string("early-other"), std::string("m-other"));
    auto early = try_claim_agent_turn(std::string("early-1"), std::string("m-early"));
    ASSERT_TRUE(other && early);
    EXPECT_FALSE(other->context()->cancel_requested());
    EXPECT_TRUE(early->context()->cancel_requested());
    // The kept stop is used once: a later turn of the same message runs.
    early.reset();
    auto again = try_claim_agent_turn(std::string("early-1"), std::string("m-early"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->context()->cancel_requested());
}

TEST(AgentTurnRegistry, AStopThatCrossesItsTurnsEndDoesNotCancelARetry) {
    auto first = try_claim_agent_turn(std::string("late-1"), std::string("m-late"));
    ASSERT_TRUE(first);
    first.reset();
    // The done event and the page's stop crossed; then the user retries the
    // same message at once.
    request_stream_cancel(std::string("m-late"));
    auto retry = try_claim_agent_turn(std::string("late-1"), std::string("m-late"));
    ASSERT_TRUE(retry);
    EXPECT_FALSE(retry->context()->cancel_requested());
    // The retry itself still stops.
    request_stream_cancel(std::string("m-late"));
    EXPECT_TRUE(retry->context()->cancel_requested());
}

runtime::Task<std::pair<std::optional<std::string>, bool>> read_turn() {
    co_await runtime::sleep_for(std::chrono::milliseconds(1));
    co_return std::pair{active_agent_message_id(), stream_cancel_requested()};
}

TEST(AgentTurnRegistry, TheScopeGivesTheTurnsIdAndFlagOnlyInside) {
    auto guard = try_claim_agent_turn(std::string("scope-1"), std::string("m-scope"));
    ASSERT_TRUE(guard);
    request_stream_cancel(std::string("m-scope"));
    const auto [id, cancelled] = runtime::block_on(guard->scope(read_turn()));
    EXPECT_EQ(id, "m-scope");
    EXPECT_TRUE(cancelled);
    const auto [outside_id, outside_cancel] = runtime::block_on(read_turn());
    EXPECT_EQ(outside_id, std::nullopt);
    EXPECT_FALSE(outside_cancel);
}

runtime::Task<void> emit_inside(platform::AppHandle* app) {
    emit_chunk(app, R"({"type":"text_delta","text":"hi"})");
    emit_done(app, true, std::nullopt);
    co_return;
}

TEST(AgentChatEvents, InsideATurnGoToItsWindowOutsideToEveryPage) {
    ipc::testing::FakeApp app;
    auto guard = try_claim_agent_turn(std::string("emit-1"), std::string("m1"));
    ASSERT_TRUE(guard);
    bind_turn_window(*guard, "main");
    runtime::block_on(guard->scope(emit_inside(&app)));
    emit_chunk(&app, "not json");
    emit_done(&app, false, std::string("boom"));

    const auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), 4u);
    EXPECT_EQ(emitted[0].label, "main");
    EXPECT_EQ(emitted[0].event, "agent-chat-chunk");
    EXPECT_EQ(json::to_text(emitted[0].payload).value(),
              R"({"assistant_message_id":"m1","payload":"{\"type\":\"text_delta\",\"text\":\"hi\"}"})");
    EXPECT_EQ(emitted[1].event, "agent-chat-done");
    EXPECT_EQ(json::to_text(json::from_value<StreamDonePayload>(emitted[1].payload).value()).value(),
              R"({"ok":true,"assistant_message_id":"m1"})");
    EXPECT_EQ(emitted[2].label, "");
    EXPECT_EQ(json::to_text(json::from_value<StreamChunkPayload>(emitted[2].payload).value()).value(),
              R"({"payload":"not json"})");
    EXPECT_EQ(json::to_text(json::from_value<StreamDonePayload>(emitted[3].payload).value()).value(),
              R"({"ok":false,"error":"boom"})");
}

TEST(AgentChatEvents, AClosedWindowDoesNotFailTheEmit) {
    ipc::testing::FakeApp app;
    auto guard = try_claim_agent_turn(std::string("emit-2"), std::string("m2"));
    ASSERT_TRUE(guard);
    bind_turn_window(*guard, "editor-closed");
    runtime::block_on(guard->scope(emit_inside(&app)));
    EXPECT_TRUE(app.emitted().empty());
}

TEST(AgentChatEvents, TextThatIsNotUtf8StillReachesThePageRepaired) {
    // A proxy's Latin-1 error page as the body of a refused local turn.
    const std::string latin1 = "BadStatus { status: 502, body: \"caf\xe9\" }";
    ipc::testing::FakeApp app;
    emit_chunk(&app, "chunk \xff\xfe end");
    emit_done(&app, false, latin1);

    const auto emitted = app.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(json::from_value<StreamChunkPayload>(emitted[0].payload).value().payload,
              "chunk \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(emitted[1].event, "agent-chat-done");
    const auto done = json::from_value<StreamDonePayload>(emitted[1].payload).value();
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.error, "BadStatus { status: 502, body: \"caf\xEF\xBF\xBD\" }");
}

}  // namespace
}  // namespace tavik::server::agent::turn
