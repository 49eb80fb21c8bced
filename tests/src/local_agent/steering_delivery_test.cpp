// Delivering a taken follow-up against the product-server stand-in: the
// prepared text, the record with what the turn said before each follow-up,
// the "user_input" chunk, the answers when the server fails or the turn is
// stopped, and what the Claude Code driver's open follow-ups hear when the
// child is gone.

#include "local_agent/steering_delivery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "local_agent/claude_steering.hpp"
#include "local_agent/mcp.hpp"
#include "src/local_agent/steering_support.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "support/fake_shell.hpp"

namespace tavik::local_agent {
namespace {

using namespace steering_testing;
using nlohmann::json;
using server::test_support::raw_reply;
namespace delivery = steering_delivery;

class SteeringDelivery : public server::test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        AgentRuntimeTest::SetUp();
        shell_ = test::FakeShell::make_owned();
        ASSERT_TRUE(shell_->managed().manage(client_));
    }
    void start_turn(const std::string& id) {
        message_id_ = id;
        registration_ = inbox::register_turn(steer_turn_request(id, "local:claude"), "main", account_);
        auto claimed = server::agent::turn::try_claim_agent_turn("s-" + id, id);
        ASSERT_TRUE(claimed);
        turn_.emplace(std::move(*claimed));
        ASSERT_TRUE(registration_ && turn_);
    }
    // An input as the driver takes it, and the submitter's end.
    std::pair<inbox::Input, runtime::OneShotReceiver<inbox::SteeringAnswer>> input(std::string input_id,
                                                                                    std::string message) {
        auto [reply, answer] = runtime::oneshot<inbox::SteeringAnswer>();
        server::agent::AgentChatStreamRequest request = steer_turn_request(message_id_, "local:claude");
        request.message = message;
        inbox::Input made{std::nullopt, std::move(request), account_, std::move(input_id), std::move(message),
                          std::move(reply)};
        return {std::move(made), std::move(answer)};
    }
    delivery::Prepared prepare(inbox::Input& input) {
        return runtime::block_on(turn_->scope(delivery::prepare(shell_.get(), input)));
    }
    void acknowledge(inbox::Input input) {
        runtime::block_on(turn_->scope(delivery::acknowledge(shell_.get(), std::move(input))));
    }
    std::vector<json> chunks() const {
        std::vector<json> out;
        for (const auto& event : shell_->events()) {
            if (event.event == "agent-chat-chunk") out.push_back(json::parse(event.payload["payload"].get<std::string>()));
        }
        return out;
    }
    static inbox::SteeringAnswer answered(runtime::OneShotReceiver<inbox::SteeringAnswer>& answer) {
        auto got = runtime::block_on(answer.receive());
        return got ? std::move(*got) : inbox::SteeringAnswer(SteeringReply{false, std::string("(closed)")});
    }

    std::unique_ptr<test::FakeShell> shell_;
    std::string message_id_;
    std::optional<inbox::Registration> registration_;
    std::optional<server::agent::turn::AgentTurnGuard> turn_;
};

TEST_F(SteeringDelivery, EachRecordCarriesTheTextBeforeItsFollowUpAndTheTurnKeepsWhatCameAfter) {
    start_turn("m-deliver-two");
    auto [first, first_answer] = input("u-1", "shorter");
    const auto prepared = prepare(first);
    ASSERT_TRUE(std::holds_alternative<server::local_runtime::PreparedSteeringInput>(prepared));
    EXPECT_EQ(std::get<server::local_runtime::PreparedSteeringInput>(prepared).message, "steer: u-1");
    acknowledge(std::move(first));
    EXPECT_EQ(answered(first_answer), inbox::SteeringAnswer(SteeringReply{true, std::nullopt}));

    inbox::observe(message_id_, json{{"type", "text_delta"}, {"text", "Trimmed it."}});
    auto [second, second_answer] = input("u-2", "now the music");
    acknowledge(std::move(second));
    EXPECT_EQ(answered(second_answer), inbox::SteeringAnswer(SteeringReply{true, std::nullopt}));
    inbox::observe(message_id_, json{{"type", "text_delta"}, {"text", "Music done."}});
    EXPECT_EQ(in_turn(*turn_, [] { return inbox::remaining_text(); }), "Music done.");

    const auto records = sent("POST", "/v0/agent/chat/record-input");
    ASSERT_EQ(records.size(), 2u);
    const json one = json::parse(records[0].body);
    EXPECT_EQ(one["input_id"], "u-1");
    EXPECT_EQ(one["before_content"], "") << "before any text";
    EXPECT_EQ(one["before_tools"], json::array());
    EXPECT_EQ(one["message"], "shorter");
    const json two = json::parse(records[1].body);
    EXPECT_EQ(two["before_content"], "Trimmed it.");
    EXPECT_EQ(sent("POST", "/v0/agent/chat/prepare-input").size(), 1u);

    const auto shown = chunks();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], (json{{"id", "u-1"}, {"text", "shorter"}, {"type", "user_input"}}));
    EXPECT_EQ(shown[1]["id"], "u-2");
}

TEST_F(SteeringDelivery, ServerFailuresAnswerWithTheirTextAndTheChunkIsShownFirst) {
    start_turn("m-deliver-fail");
    stand_in_.script("POST", "/v0/agent/chat/prepare-input", {raw_reply(500, "prepare broke")});
    auto [refused, refused_answer] = input("u-p", "x");
    const auto outcome = prepare(refused);
    ASSERT_TRUE(std::holds_alternative<delivery::Failed>(outcome));
    EXPECT_NE(std::get<delivery::Failed>(outcome).error.find("prepare broke"), std::string::npos);
    delivery::answer_unprepared(refused, outcome);
    const auto error = answered(refused_answer);
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), std::get<delivery::Failed>(outcome).error);

    stand_in_.script("POST", "/v0/agent/chat/record-input", {raw_reply(500, "record broke")});
    auto [taken, taken_answer] = input("u-r", "y");
    acknowledge(std::move(taken));
    const auto warned = answered(taken_answer);
    ASSERT_TRUE(warned);
    EXPECT_TRUE(warned->accepted);
    ASSERT_TRUE(warned->warning);
    EXPECT_NE(warned->warning->find("record broke"), std::string::npos);
    ASSERT_EQ(chunks().size(), 1u) << "shown although the record failed";
}

TEST_F(SteeringDelivery, AStoppedTurnIsNotTakenWhilePreparingAndWarnedWhileRecording) {
    start_turn("m-deliver-stop");
    server::agent::turn::request_stream_cancel(std::string("m-deliver-stop"));
    auto [early, early_answer] = input("u-e", "x");
    const auto outcome = prepare(early);
    ASSERT_TRUE(std::holds_alternative<delivery::Cancelled>(outcome));
    delivery::answer_unprepared(early, outcome);
    EXPECT_EQ(answered(early_answer), inbox::SteeringAnswer(kNotTaken));

    auto [late, late_answer] = input("u-l", "y");
    auto [signal, signalled] = runtime::oneshot<bool>();
    late.immediate_signal = std::move(signal);
    acknowledge(std::move(late));
    EXPECT_EQ(answered(late_answer),
              inbox::SteeringAnswer(SteeringReply{true, std::string(delivery::kRecordInterrupted)}));
    EXPECT_EQ(runtime::block_on(signalled.receive()), std::optional<bool>(true)) << "its interrupt fired";
    EXPECT_EQ(chunks().size(), 1u);
    EXPECT_TRUE(sent("POST", "/v0/agent/chat/record-input").empty());
}

TEST_F(SteeringDelivery, TextBeforeAFollowUpWhoseRecordIsNotSentOrFailsStaysWithTheTurn) {
    start_turn("m-deliver-keep");
    auto bridge = mcp::McpBridge::instance();
    ASSERT_TRUE(bridge) << bridge.error();
    mcp::TurnOptions options;
    options.message_id = message_id_;
    mcp::TurnBridge calls = (*bridge)->begin_turn(std::move(options));
    {
        std::lock_guard lock(calls.state()->mutex);
        calls.state()->recorded_calls.push_back(json{{"id", "call-before"}});
    }
    inbox::observe(message_id_, json{{"type", "text_delta"}, {"text", "Cut the intro. "}});
    stand_in_.script("POST", "/v0/agent/chat/record-input", {raw_reply(500, "record broke")});
    auto [failed, failed_answer] = input("u-f", "x");
    acknowledge(std::move(failed));
    ASSERT_TRUE(answered(failed_answer));
    inbox::observe(message_id_, json{{"type", "text_delta"}, {"text", "Done."}});
    EXPECT_EQ(in_turn(*turn_, [] { return inbox::remaining_text(); }), std::nullopt)
        << "no follow-up was recorded, so the turn records all it said";
    ASSERT_EQ(calls.recorded_calls().size(), 1u) << "and the calls it made";
    EXPECT_EQ(calls.recorded_calls()[0]["id"], "call-before");

    server::agent::turn::request_stream_cancel(std::string("m-deliver-keep"));
    auto [stopped, stopped_answer] = input("u-s", "y");
    acknowledge(std::move(stopped));
    EXPECT_EQ(answered(stopped_answer),
              inbox::SteeringAnswer(SteeringReply{true, std::string(delivery::kRecordInterrupted)}));
    EXPECT_EQ(sent("POST", "/v0/agent/chat/record-input").size(), 1u) << "the stopped one sent nothing";
    EXPECT_EQ(in_turn(*turn_, [] { return inbox::split_text(); }), "Cut the intro. Done.");
}

// The Claude Code driver's follow-ups written to the child and not yet
// replayed, and one held behind an interrupt, when the run ends.
class SteeringDroppedPending : public SteeringDelivery {};

TEST_F(SteeringDroppedPending, AwaitingOnesHearDeliveryIsUncertainAndAHeldOneIsNotTaken) {
    const std::string id = "m-deliver-pending";
    start_turn(id);
    auto driver = in_turn(*turn_, [] { return inbox::activate(); });
    ASSERT_TRUE(driver);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto one = submit_async(steer_submission(id, "one", "u-1"));
    ASSERT_TRUE(wait_queued(id, 1));
    auto two = submit_async(steer_submission(id, "two", "u-2"));
    ASSERT_TRUE(wait_queued(id, 2));
    auto held = submit_async(steer_submission(id, "three", "u-3", true));
    ASSERT_TRUE(wait_queued(id, 3));
    {
        claude::steering::Pending pending(shell_.get());
        for (int pass = 0; pass < 3; ++pass) runtime::block_on(turn_->scope(pending.forward(fds[1])));
        EXPECT_EQ(queued_for(id), 0u);
    }
    const inbox::SteeringAnswer uncertain =
        std::unexpected(std::string("Claude exited before acknowledging the follow-up; delivery is uncertain"));
    EXPECT_EQ(answer_of(one), uncertain);
    EXPECT_EQ(answer_of(two), uncertain);
    EXPECT_EQ(answer_of(held), inbox::SteeringAnswer(kNotTaken));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace tavik::local_agent
