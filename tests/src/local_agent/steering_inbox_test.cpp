// The steering inbox of running turns: which follow-ups a local turn takes,
// the queue of 32, inputs held while a tool runs, the interrupt marks, the
// text a steered turn streamed before and after its follow-ups, and what
// every submitter hears when a turn stops taking them. Also the two
// steering records as the page and the server write them.

#include "local_agent/steering.hpp"

#include <gtest/gtest.h>

#include "src/local_agent/steering_support.hpp"
#include "utils/json/json.hpp"

namespace tavik::local_agent {
namespace {

using namespace steering_testing;
using nlohmann::json;

struct SteeringTurn {
    explicit SteeringTurn(const std::string& id, const std::string& model = "local:claude", bool input_pull = false)
        : message_id(id),
          registration(inbox::register_turn(steer_turn_request(id, model, input_pull), "main", {})),
          turn(server::agent::turn::try_claim_agent_turn("s-" + id, id)) {}
    std::optional<inbox::ActiveDriver> activate() {
        return in_turn(*turn, [] { return inbox::activate(); });
    }
    std::optional<inbox::Input> take() {
        return in_turn(*turn, [] { return inbox::take(); });
    }
    std::string message_id;
    std::optional<inbox::Registration> registration;
    std::optional<server::agent::turn::AgentTurnGuard> turn;
};

TEST(SteeringInbox, ALocalTurnTakesFollowUpsOnlyFromItsDriverAndItsOwnWindowAndSession) {
    SteeringTurn local("m-inbox-who");
    ASSERT_TRUE(local.registration && local.turn);
    EXPECT_EQ(runtime::block_on(inbox::submit_with_context(steer_submission("m-inbox-who", "early"), "main")),
              inbox::SteeringAnswer(kNotTaken))
        << "before the driver activated";
    auto driver = local.activate();
    ASSERT_TRUE(driver);

    SteeringSubmission other_session = steer_submission("m-inbox-who", "x");
    other_session.session_id = "s-other";
    EXPECT_EQ(runtime::block_on(inbox::submit_with_context(other_session, "main")), inbox::SteeringAnswer(kNotTaken));
    EXPECT_EQ(runtime::block_on(inbox::submit_with_context(steer_submission("m-inbox-who", "x"), "other-window")),
              inbox::SteeringAnswer(kNotTaken));
    EXPECT_EQ(queued_for("m-inbox-who"), 0u);

    auto answer = submit_async(steer_submission("m-inbox-who", "cut more", "u-7"));
    ASSERT_TRUE(wait_queued("m-inbox-who", 1));
    auto taken = local.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->input_id, "u-7");
    EXPECT_EQ(taken->message, "cut more");
    EXPECT_EQ(taken->request.message, "cut more");
    EXPECT_EQ(taken->request.session_id, "s-m-inbox-who");
    taken->reply.send(SteeringReply{true, std::string("noted")});
    EXPECT_EQ(answer_of(answer), inbox::SteeringAnswer(SteeringReply{true, std::string("noted")}));
}

TEST(SteeringInbox, AnInputPullingTurnTakesOnlyImmediateFollowUpsWithoutARequest) {
    SteeringTurn pulling("m-inbox-pull", "local:codex", true);
    auto driver = pulling.activate();
    ASSERT_TRUE(driver);
    EXPECT_EQ(runtime::block_on(inbox::submit_with_context(steer_submission("m-inbox-pull", "later"), "main")),
              inbox::SteeringAnswer(kNotTaken));
    auto answer = submit_async(steer_submission("m-inbox-pull", "now", "u-2", true));
    EXPECT_TRUE(wait_queued("m-inbox-pull", 1));
    driver.reset();
    EXPECT_EQ(answer_of(answer), inbox::SteeringAnswer(kNotTaken)) << "dropped with the driver";
}

TEST(SteeringInbox, ThirtyTwoWaitAtMostAndAStoppedDriverAnswersThemAllNotTaken) {
    SteeringTurn local("m-inbox-full");
    auto driver = local.activate();
    std::vector<std::future<inbox::SteeringAnswer>> answers;
    for (int i = 0; i < 32; ++i) {
        answers.push_back(submit_async(steer_submission("m-inbox-full", "m" + std::to_string(i))));
        ASSERT_TRUE(wait_queued("m-inbox-full", static_cast<std::size_t>(i) + 1));
    }
    EXPECT_EQ(runtime::block_on(inbox::submit_with_context(steer_submission("m-inbox-full", "33rd"), "main")),
              inbox::SteeringAnswer(kNotTaken));
    EXPECT_EQ(queued_for("m-inbox-full"), 32u);
    driver.reset();
    for (auto& answer : answers) EXPECT_EQ(answer_of(answer), inbox::SteeringAnswer(kNotTaken));
    {
        std::lock_guard lock(inbox::INBOXES().mutex);
        const auto it = inbox::INBOXES().by_message.find("m-inbox-full");
        ASSERT_NE(it, inbox::INBOXES().by_message.end()) << "registered until the turn ends";
        EXPECT_FALSE(it->second.active);
    }
    EXPECT_EQ(runtime::block_on(inbox::submit_with_context(steer_submission("m-inbox-full", "late"), "main")),
              inbox::SteeringAnswer(kNotTaken));
}

TEST(SteeringInbox, ARunningToolHoldsTheQueueAndItsEndWakesTheDriver) {
    SteeringTurn local("m-inbox-tool");
    auto driver = local.activate();
    auto wake = in_turn(*local.turn, [] { return inbox::notification(); });
    auto running = inbox::tool_started("m-inbox-tool");
    ASSERT_TRUE(running);
    EXPECT_FALSE(inbox::tool_started("m-no-such-turn"));

    auto first = submit_async(steer_submission("m-inbox-tool", "one", "u-a"));
    ASSERT_TRUE(wait_queued("m-inbox-tool", 1));
    auto second = submit_async(steer_submission("m-inbox-tool", "two", "u-b", true));
    ASSERT_TRUE(wait_queued("m-inbox-tool", 2));
    EXPECT_FALSE(local.take()) << "held while the tool runs";
    EXPECT_TRUE(in_turn(*local.turn, [] { return inbox::has_pending(); }));
    runtime::block_on(wake->notified());  // the queueing's wake-up

    auto woken = std::async(std::launch::async, [wake] { runtime::block_on(wake->notified()); });
    running.reset();
    EXPECT_EQ(woken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto oldest = local.take();
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->input_id, "u-a");
    EXPECT_FALSE(oldest->immediate_signal) << "not immediate: no interrupt";
    EXPECT_FALSE(oldest->immediate_now);
    auto next = local.take();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->immediate_signal) << "immediate while a tool ran: carries an interrupt";
    EXPECT_FALSE(next->immediate_now);

    auto third = submit_async(steer_submission("m-inbox-tool", "three", "u-c", true));
    ASSERT_TRUE(wait_queued("m-inbox-tool", 1));
    auto at_once = local.take();
    ASSERT_TRUE(at_once);
    EXPECT_FALSE(at_once->immediate_signal);
    EXPECT_TRUE(at_once->immediate_now) << "immediate with no tool running";
    oldest.reset();
    next.reset();
    at_once.reset();
    for (auto* answer : {&first, &second, &third}) EXPECT_EQ(answer_of(*answer), inbox::SteeringAnswer(kNotTaken));
}

TEST(SteeringInbox, ObservedTextIsSplitAtEachDeliveredFollowUp) {
    SteeringTurn local("m-inbox-text");
    SteeringTurn hosted("m-inbox-hosted", "claude-opus");
    const json delta{{"type", "text_delta"}, {"text", "Hello "}};
    inbox::observe("m-inbox-text", delta);
    inbox::observe("m-inbox-text", json{{"type", "tool_call"}, {"text", "ignored"}});
    inbox::observe("m-inbox-hosted", delta);
    EXPECT_EQ(in_turn(*local.turn, [] { return inbox::remaining_text(); }), std::nullopt) << "nothing delivered";
    EXPECT_EQ(in_turn(*local.turn, [] { return inbox::split_text(); }), "Hello ");
    EXPECT_EQ(in_turn(*local.turn, [] { return inbox::remaining_text(); }), "") << "delivered, nothing after";
    inbox::observe("m-inbox-text", json{{"type", "text_delta"}, {"text", "world"}});
    EXPECT_EQ(in_turn(*local.turn, [] { return inbox::split_text(); }), "world");
    inbox::observe("m-inbox-text", json{{"type", "text_delta"}, {"text", "!"}});
    EXPECT_EQ(in_turn(*local.turn, [] { return inbox::remaining_text(); }), "!");
    EXPECT_EQ(in_turn(*hosted.turn, [] { return inbox::split_text(); }), "") << "a hosted turn's text is not kept";
    EXPECT_EQ(inbox::split_text(), "") << "outside a turn";
    EXPECT_EQ(inbox::remaining_text(), std::nullopt);
}

TEST(SteeringInbox, RegisteringTheSameMessageAgainDropsWhatTheFirstQueued) {
    SteeringTurn local("m-inbox-again");
    auto driver = local.activate();
    auto answer = submit_async(steer_submission("m-inbox-again", "first inbox"));
    ASSERT_TRUE(wait_queued("m-inbox-again", 1));
    auto again = inbox::register_turn(steer_turn_request("m-inbox-again", "local:claude"), "main", {});
    EXPECT_EQ(answer_of(answer), inbox::SteeringAnswer(kNotTaken));
    driver.reset();
    local.registration.reset();
}

TEST(SteeringRecords, SubmissionAndReplyReadTheirObjectAndArrayForms) {
    auto object = tavik::json::from_text<SteeringSubmission>(
        R"({"sessionId":"s","assistantMessageId":"m","inputId":"u-1","message":"hi","extra":1})");
    ASSERT_TRUE(object) << object.error().to_string();
    EXPECT_FALSE(object->immediate);
    EXPECT_EQ(object->request_id, std::nullopt);
    auto array = tavik::json::from_text<SteeringSubmission>(R"(["s","m","u-1","r-1",true,"hi",null,[]])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->request_id, "r-1");
    EXPECT_TRUE(array->immediate);
    EXPECT_EQ(array->message, "hi");
    EXPECT_FALSE(tavik::json::from_text<SteeringSubmission>(
        R"({"sessionId":"s","assistantMessageId":"m","inputId":"u-1","message":"a","message":"b"})"))
        << "a member given twice";
    EXPECT_FALSE(tavik::json::from_text<SteeringSubmission>(R"({"sessionId":"s","assistantMessageId":"m","message":"a"})"));
    EXPECT_FALSE(tavik::json::from_text<SteeringSubmission>(
        R"({"sessionId":"s","assistantMessageId":"m","inputId":"u-1","message":"a","immediate":"yes"})"));

    auto bare = tavik::json::from_text<SteeringReply>(R"({"accepted":true,"other":0})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (SteeringReply{true, std::nullopt}));
    EXPECT_EQ(*tavik::json::to_text(*bare), R"({"accepted":true,"warning":null})");
    auto pair = tavik::json::from_text<SteeringReply>(R"([true,"careful"])");
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair, (SteeringReply{true, std::string("careful")}));
    EXPECT_FALSE(tavik::json::from_text<SteeringReply>(R"({"warning":"x"})")) << "accepted is required";
}

TEST(SteeringRecords, TheSubmissionLimits) {
    struct Case {
        std::string message;
        std::string input_id;
        bool request;
        bool attachment;
        bool valid;
    };
    const std::vector<Case> cases{
        {"   ", "u-1", false, false, false},
        {"   ", "u-1", true, false, true},
        {"", "u-1", false, true, true},
        {"hi", "u-", false, false, true},
        {"hi", "u", false, false, false},
        {"hi", "x-1", false, false, false},
        {"hi", "u-" + std::string(126, 'a'), false, false, true},
        {"hi", "u-" + std::string(127, 'a'), false, false, false},
        {std::string(131072, 'a'), "u-1", false, false, true},
        {std::string(131073, 'a'), "u-1", false, false, false},
    };
    for (const Case& c : cases) {
        SteeringSubmission submission = steer_submission("m", c.message, c.input_id);
        if (c.request) submission.request_id = "r-1";
        if (c.attachment) submission.attachments.emplace_back();
        EXPECT_EQ(server::agent::valid_steering_submission(submission), c.valid)
            << c.message.size() << " bytes, id " << c.input_id.size() << " bytes";
    }
}

}  // namespace
}  // namespace tavik::local_agent
