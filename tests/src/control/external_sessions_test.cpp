// The registry of command-line sessions: who holds a window, the route and
// summary hand-overs, the card answer waiters and the owned windows.

#include "control/external_sessions.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace tavik::control {
namespace {

SessionInfo session_info_of(std::string id) { return SessionInfo{std::move(id), "p-1", "edit"}; }

template <typename T>
std::optional<T> take_sent(runtime::OneShotReceiver<T>& receiver) {
    return runtime::block_on(receiver.receive());
}

TEST(ControlExternalSessions, AWindowHasOneHolderWaitingFirstThenLive) {
    ExternalSessions registry;
    auto live_start = registry.expect(session_info_of("b-live"), "editor-1");
    ASSERT_TRUE(live_start);
    ASSERT_TRUE(registry.attach("b-live", Route{"http://x", "brief"}, "chat-1"));
    auto waiting = registry.expect(session_info_of("a-wait"), "editor-2");
    ASSERT_TRUE(waiting);

    EXPECT_EQ(registry.expect(session_info_of("c"), "editor-1").error(), "b-live");
    EXPECT_EQ(registry.expect(session_info_of("c"), "editor-2").error(), "a-wait");
    EXPECT_EQ(registry.holder("editor-1"), OpenBy::session("b-live"));
    EXPECT_EQ(registry.holder("editor-2"), OpenBy::session("a-wait"));
    // Only live sessions are listed.
    EXPECT_EQ(registry.list(), std::vector<SessionInfo>{session_info_of("b-live")});
}

TEST(ControlExternalSessions, AWaitingStartCountsAsASessionForTheIdleExit) {
    ExternalSessions registry;
    EXPECT_FALSE(registry.has_sessions());
    auto waiting = registry.expect(session_info_of("a-wait"), "editor-1");
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(registry.list().empty());
    EXPECT_TRUE(registry.has_sessions());
    registry.refuse("a-wait", "no");
    EXPECT_FALSE(registry.has_sessions());
}

TEST(ControlExternalSessions, AttachHandsTheRouteAndEndHandsTheSummary) {
    ExternalSessions registry;
    auto start = registry.expect(session_info_of("s1"), "editor-1");
    ASSERT_TRUE(start);
    auto summary = registry.attach("s1", Route{"http://127.0.0.1:9/mcp/t", "brief"}, "chat-7");
    ASSERT_TRUE(summary);
    const auto route = take_sent(*start);
    ASSERT_TRUE(route && *route);
    EXPECT_EQ((*route)->mcp_url, "http://127.0.0.1:9/mcp/t");
    EXPECT_EQ((*route)->briefing, "brief");

    const auto card = registry.card_route("s1");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->window, "editor-1");
    EXPECT_EQ(card->chat_session_id, "chat-7");

    ASSERT_TRUE(registry.end("s1", "done"));
    EXPECT_EQ(take_sent(*summary), std::optional<std::string>("done"));
    EXPECT_EQ(registry.end("s1", "again").error(), "no open session s1");
    EXPECT_EQ(registry.card_route("s1").error(), "no open session s1");
}

TEST(ControlExternalSessions, HandOversToSomebodyWhoLeftFailQuietly) {
    ExternalSessions registry;
    // A start that gave up: the turn that attaches later gets nothing.
    {
        auto gone = registry.expect(session_info_of("s1"), "editor-1");
        ASSERT_TRUE(gone);
    }
    EXPECT_FALSE(registry.attach("s1", Route{}, "c"));
    EXPECT_TRUE(registry.list().empty());
    EXPECT_TRUE(registry.expect(session_info_of("s2"), "editor-1"));  // the window is free again

    // A refused session is gone; refusing a live one changes nothing.
    auto refused = registry.expect(session_info_of("s3"), "editor-3");
    ASSERT_TRUE(refused);
    registry.refuse("s3", "no chat");
    const auto outcome = take_sent(*refused);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), "no chat");
    EXPECT_FALSE(registry.attach("s3", Route{}, "c"));

    auto live = registry.expect(session_info_of("s4"), "editor-4");
    ASSERT_TRUE(live);
    std::optional<runtime::OneShotReceiver<std::string>> summary = registry.attach("s4", Route{}, "c");
    ASSERT_TRUE(summary);
    registry.refuse("s4", "late");
    EXPECT_EQ(registry.list().size(), 1U);
    // The turn no longer listens.
    summary.reset();
    EXPECT_EQ(registry.end("s4", "x").error(), "session s4 already ended");
    EXPECT_EQ(registry.end("s4", "x").error(), "no open session s4");
}

TEST(ControlExternalSessions, StoppedRemovesTheLiveSessionAndListIsSortedById) {
    ExternalSessions registry;
    std::vector<runtime::OneShotReceiver<RouteOutcome>> starts;
    std::vector<runtime::OneShotReceiver<std::string>> summaries;
    for (const char* id : {"c", "a", "b"}) {
        starts.push_back(*registry.expect(session_info_of(id), std::string("w-") + id));
        summaries.push_back(*registry.attach(id, Route{}, "chat"));
    }
    registry.stopped("a");
    registry.stopped("unknown");
    EXPECT_EQ(registry.list(), (std::vector<SessionInfo>{session_info_of("b"), session_info_of("c")}));
    // The stopped turn's channel closes without a summary.
    EXPECT_EQ(take_sent(summaries[1]), std::nullopt);
}

TEST(ControlExternalSessions, CardAnswersReachTheirWaiterOnce) {
    ExternalSessions registry;
    auto [first_id, first] = registry.await_answer();
    auto [second_id, second] = registry.await_answer();
    EXPECT_EQ(first_id.size(), 32U);
    EXPECT_EQ(first_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first_id, second_id);

    registry.answered(second_id, AnswerOutcome(std::unexpected(std::string("unknown card"))));
    registry.answered(first_id, AnswerOutcome());
    registry.answered(first_id, AnswerOutcome(std::unexpected(std::string("late"))));  // ignored
    registry.answered("made-up", AnswerOutcome());                                   // ignored
    const auto a = take_sent(first);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->has_value());
    const auto b = take_sent(second);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->error(), "unknown card");
}

TEST(ControlExternalSessions, OwnedWindowsOutliveTheirSessions) {
    ExternalSessions registry;
    EXPECT_EQ(registry.holder("main"), OpenBy::user());
    registry.adopt_window("editor-1");
    EXPECT_TRUE(registry.owns_window("editor-1"));
    EXPECT_EQ(registry.holder("editor-1"), std::nullopt);  // owned, nobody working

    auto start = registry.expect(session_info_of("s1"), "editor-1");
    ASSERT_TRUE(start);
    auto summary = registry.attach("s1", Route{}, "chat");
    ASSERT_TRUE(summary);
    // Discarding the window ends the ownership, not the session.
    registry.release_window("editor-1");
    registry.release_window("never-owned");
    EXPECT_FALSE(registry.owns_window("editor-1"));
    EXPECT_EQ(registry.holder("editor-1"), OpenBy::session("s1"));
    ASSERT_TRUE(registry.end("s1", "bye"));
    EXPECT_EQ(registry.holder("editor-1"), OpenBy::user());
}

}  // namespace
}  // namespace tavik::control
