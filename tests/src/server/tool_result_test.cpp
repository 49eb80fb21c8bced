// Tool results (one resend when no answer came at all) and the steering
// calls bound to the turn's account.

#include "server/tool_result.hpp"

#include "local_agent/pending_tool_calls.hpp"
#include "server/kept_previews.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "utils/log.hpp"

namespace tavik::server::tool_result {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;

using test_support::raw_reply;

class ToolResults : public test_support::AgentRuntimeTest {
protected:
    void TearDown() override {
        local_agent::set_pending_receiver({});
        AgentRuntimeTest::TearDown();
    }
    std::expected<void, ServerError> submit(std::string id, std::string result, bool is_error,
                                            SubmitTiming timing = {}) {
        return runtime::block_on(submit_tool_result(*client_, "sess-1", std::move(id), std::move(result), is_error, timing));
    }
    std::vector<test::HttpRequest> posted() const { return sent("POST", "/v0/agent/chat/tool_result"); }
};

TEST_F(ToolResults, TheBodyCarriesIsErrorOnlyWhenTrue) {
    ASSERT_TRUE(submit("call-1", "ok", false));
    ASSERT_TRUE(submit("call-2", "boom", true));
    const auto bodies = posted();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].body, R"({"session_id":"sess-1","tool_call_id":"call-1","result":"ok"})");
    EXPECT_EQ(bodies[1].body, R"({"session_id":"sess-1","tool_call_id":"call-2","result":"boom","is_error":true})");
    EXPECT_EQ(bodies[0].header("Authorization"), "Bearer token-1");
}

TEST_F(ToolResults, LoopbackCallsTakeTheirResultsAndNothingIsPosted) {
    std::string taken;
    local_agent::set_pending_receiver([&](std::string_view id, const std::string& result, bool) {
        if (id != "mcp-7") return false;
        taken = result;
        return true;
    });
    ASSERT_TRUE(submit("local:abc", "whatever", true));
    ASSERT_TRUE(submit("mcp-7", "for the bridge", false));
    EXPECT_EQ(taken, "for the bridge");
    EXPECT_TRUE(posted().empty());
    ASSERT_TRUE(submit("other", "posted", false));
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(ToolResults, PreviewImagesAreEmbeddedOnceAndAMissingOneStopsTheResult) {
    const std::string id = kept_previews::keep_preview_png({'A', 'B', 'C'});
    const std::string result = R"({"frames":[{"local_image_id":")" + id + R"(","t":1}]})";
    ASSERT_TRUE(submit("c", result, false));
    const auto body = nlohmann::json::parse(posted().at(0).body);
    EXPECT_EQ(nlohmann::json::parse(body["result"].get<std::string>()),
              (nlohmann::json{{"frames", {{{"data_b64", "QUJD"}, {"t", 1}}}}}));
    // Taken once: the same result sent again finds the picture gone.
    auto again = submit("c", result, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "serialization error: preview image is no longer available: " + id);
    auto missing = submit("c", R"({"frames":[{"local_image_id":"gone"}]})", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "serialization error: preview image is no longer available: gone");
    EXPECT_EQ(posted().size(), 1u);
}

TEST_F(ToolResults, OnlyALostAnswerIsSentOnceMore) {
    log::Capture logs;
    // The first attempt hears nothing before its limit; the second is answered.
    stand_in_.script("POST", "/v0/agent/chat/tool_result", {test::delayed(raw_reply(200, "{}"), 1500ms)});
    ASSERT_TRUE(submit("c", "r", false, SubmitTiming{300ms, 150ms}));
    EXPECT_EQ(posted().size(), 2u);
    const auto warned = logs.with_message("tool-result connection failed; retrying receipt once");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("tool_call_id"), "c");
    EXPECT_EQ(warned[0].field("session_id"), "sess-1");

    // Two silent attempts: Network, and never a third.
    stand_in_.clear_requests();
    stand_in_.script("POST", "/v0/agent/chat/tool_result",
                     {test::delayed(raw_reply(200, "{}"), 1500ms), test::delayed(raw_reply(200, "{}"), 1500ms)});
    auto lost = submit("c", "r", false, SubmitTiming{300ms, 150ms});
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind, ServerError::Kind::Network);
    EXPECT_EQ(posted().size(), 2u);

    // A status is an answer: 500 fails at once.
    stand_in_.clear_requests();
    stand_in_.script("POST", "/v0/agent/chat/tool_result", {raw_reply(500, "down")});
    auto failed = submit("c", "r", false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ServerError::bad_status(500, "down"));
    EXPECT_EQ(posted().size(), 1u);

    // 200 and then the connection drops inside the body: received.
    stand_in_.clear_requests();
    HttpReply cut = raw_reply(200, std::string(4096, ' '));
    cut.cut_after = 10;
    stand_in_.script("POST", "/v0/agent/chat/tool_result", {cut});
    EXPECT_TRUE(submit("c", "r", false));
    EXPECT_EQ(posted().size(), 1u);

    for (int status : {401, 403}) {
        stand_in_.script("POST", "/v0/agent/chat/tool_result", {raw_reply(status, "")});
        auto refused = submit("c", "r", false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ServerError::Kind::Unauthorized);
    }
    EXPECT_TRUE(sent("POST", "/v0/auth/refresh").empty());
}

TEST_F(ToolResults, SignedOutWithoutAKeyNothingIsSent) {
    client_->set_access_token(std::nullopt);
    auto refused = submit("c", "r", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "not authenticated (no active session)");
    EXPECT_TRUE(posted().empty());
}

using Steering = test_support::AgentRuntimeTest;

TEST_F(Steering, PrepareAndRecordPostTheChatInputForTheTurnsAccount) {
    auto prepared = runtime::block_on(prepare_steering_input(*client_, turn_request(), account_, "in-1"));
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_EQ(prepared->message, "steer: in-1");
    const auto prepare = sent("POST", "/v0/agent/chat/prepare-input");
    ASSERT_EQ(prepare.size(), 1u);
    const auto chat_request = turn_request();
    nlohmann::json expected = agent::ChatInputBody::from_request(chat_request).to_value().value();
    expected["input_id"] = "in-1";
    EXPECT_EQ(nlohmann::json::parse(prepare[0].body), expected);
    EXPECT_EQ(expected["locale"], "de");
    EXPECT_EQ(prepare[0].header("Authorization"), "Bearer token-1");

    auto request = agent::AgentChatStreamRequest::from_value(
        nlohmann::json{{"message", "m"}, {"before_tools", "not a chat request key"}}).value();
    auto reply = runtime::block_on(record_steering_input(*client_, request, account_, "in-2", "so far",
                                                         {nlohmann::json{{"tool", "cut"}}}));
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_TRUE(reply->accepted);
    const auto body = nlohmann::json::parse(sent("POST", "/v0/agent/chat/record-input").at(0).body);
    EXPECT_EQ(body["before_tools"], nlohmann::json::array({{{"tool", "cut"}}})) << "only the added key";
    EXPECT_EQ(body["before_content"], "so far");
    EXPECT_EQ(body["input_id"], "in-2");

    stand_in_.script("POST", "/v0/agent/chat/prepare-input", {raw_reply(204, "")});
    auto bad = runtime::block_on(prepare_steering_input(*client_, turn_request(), account_, "in-3"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), ServerError::bad_status(204, ""));
    stand_in_.script("POST", "/v0/agent/chat/prepare-input", {raw_reply(200, R"({"message":"m"})")});
    auto undecodable = runtime::block_on(prepare_steering_input(*client_, turn_request(), account_, "in-4"));
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().kind, ServerError::Kind::Network);
}

TEST_F(Steering, AChatInputThatCannotBeWrittenFailsAndNothingIsPosted) {
    // Built in code, so the reader's UTF-8 check never saw it.
    auto request = turn_request();
    request.message = "cut \xff here";
    auto prepared = runtime::block_on(prepare_steering_input(*client_, request, account_, "in-1"));
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, ServerError::Kind::Serialization);
    auto recorded = runtime::block_on(record_steering_input(*client_, request, account_, "in-2", "", {}));
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, ServerError::Kind::Serialization);
    EXPECT_TRUE(sent("POST", "/v0/agent/chat/prepare-input").empty());
    EXPECT_TRUE(sent("POST", "/v0/agent/chat/record-input").empty());
}

TEST_F(Steering, AnAnswerAfterTheAccountChangedIsDropped) {
    for (const auto change : {Change::SignOut, Change::SwitchServer}) {
        for (const std::string action : {"prepare-input", "record-input"}) {
            SCOPED_TRACE(action);
            change_during("POST", "/v0/agent/chat/" + action, change);
            std::string shown;
            if (action == "prepare-input") {
                auto answer = runtime::block_on(prepare_steering_input(*client_, turn_request(), account_, "i"));
                shown = answer ? "accepted" : answer.error().to_string();
            } else {
                auto answer = runtime::block_on(record_steering_input(*client_, turn_request(), account_, "i", "", {}));
                shown = answer ? "accepted" : answer.error().to_string();
            }
            EXPECT_EQ(shown, "authenticated account changed during request");
            stand_in_.on_request({});
            SetUp();
        }
    }
}

}  // namespace
}  // namespace tavik::server::tool_result
