// The subscription runtime's endpoints and the records of a subscription
// turn.

#include "server/subscription_runtime.hpp"

#include "src/server/agent_runtime_fixture.hpp"

namespace tavik::server::subscription_runtime {
namespace {

using test::HttpReply;

using test_support::raw_reply;

using SubscriptionRuntime = test_support::AgentRuntimeTest;

TEST_F(SubscriptionRuntime, ConfigurationAndActionsGoToTheCapturedServer) {
    auto configuration = runtime::block_on(subscription_configuration(*client_, account_));
    ASSERT_TRUE(configuration) << configuration.error().to_string();
    EXPECT_EQ(configuration->value["version"], 1);

    const std::vector<std::pair<LocalRuntimeAction, std::string>> actions{
        {LocalRuntimeAction::Tool, "/v0/agent/local-runtime/tool"},
        {LocalRuntimeAction::Frames, "/v0/agent/local-runtime/frames"},
        {LocalRuntimeAction::Record, "/v0/agent/local-runtime/record"},
        {LocalRuntimeAction::Hold, "/v0/agent/local-runtime/hold"},
    };
    for (const auto& [action, path] : actions) {
        stand_in_.script("POST", path, {raw_reply(200, R"({"result":"r","extra":[1]})")});
        auto answer = runtime::block_on(
            subscription_runtime_action(*client_, account_, action, nlohmann::json{{"name", "n"}, {"b", 2}}));
        ASSERT_TRUE(answer) << path << ": " << answer.error().to_string();
        EXPECT_EQ(*answer, (nlohmann::json{{"result", "r"}, {"extra", {1}}})) << "the answer is handed on whole";
        const auto sent = this->sent("POST", path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].body, R"({"b":2,"name":"n"})");
        EXPECT_EQ(sent[0].header("X-Tavik-Video-Label-Ids"), "1");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    }
}

TEST_F(SubscriptionRuntime, OnlyTwoHundredSucceedsAndNothingIsRetried) {
    struct Case {
        HttpReply reply;
        std::string shown;
    };
    const std::vector<Case> cases{
        {raw_reply(204, ""), "unexpected status 204: "},
        {raw_reply(401, ""), "unauthorized (check API token)"},
        {raw_reply(403, "x"), "unauthorized (check API token)"},
        {raw_reply(200, ""), "network error: error decoding response body"},
        {raw_reply(502, "gateway"), "unexpected status 502: gateway"},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        stand_in_.script("POST", "/v0/agent/local-runtime/tool", {c.reply});
        auto answer =
            runtime::block_on(subscription_runtime_action(*client_, account_, LocalRuntimeAction::Tool, nlohmann::json::object()));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().to_string(), c.shown);
        EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/tool").size(), 1u);
        EXPECT_TRUE(sent("POST", "/v0/auth/refresh").empty());
    }
}

TEST_F(SubscriptionRuntime, AnAnswerAfterSignOutOrASwitchIsNotDecoded) {
    for (const auto change : {Change::SignOut, Change::SwitchServer}) {
        change_during("POST", "/v0/agent/local-runtime/frames", change);
        auto action = runtime::block_on(
            subscription_runtime_action(*client_, account_, LocalRuntimeAction::Frames, nlohmann::json::object()));
        ASSERT_FALSE(action);
        EXPECT_EQ(action.error().to_string(), "authenticated account changed during request");
        stand_in_.on_request({});
        SetUp();
        change_during("GET", "/v0/agent/subscription-runtime/configuration", change);
        auto configuration = runtime::block_on(subscription_configuration(*client_, account_));
        ASSERT_FALSE(configuration);
        EXPECT_EQ(configuration.error().kind, ServerError::Kind::AuthSessionChanged);
        stand_in_.on_request({});
        SetUp();
    }
}

TEST(SubscriptionTurns, TheInputMergesTheChatKeysAndTheTurnReadsBothForms) {
    const auto request = agent::AgentChatStreamRequest::from_value(nlohmann::json{{"message", "m"}, {"a", 1}}).value();
    const std::string chat = agent::ChatInputBody::from_request(request).to_text().value();
    ASSERT_EQ(chat.rfind(R"({"message":"m","input_pull":false,)", 0), 0u) << chat;
    EXPECT_EQ(write_turn_input({request, std::nullopt, std::nullopt}).value(), chat);
    EXPECT_EQ(write_turn_input({request, "acct-key", "lease-1"}).value(),
              chat.substr(0, chat.size() - 1) +
                  R"(,"subscription_account_key":"acct-key","subscription_catalog_lease":"lease-1"})");
    EXPECT_EQ(write_turn_input({request, std::nullopt, "l"}).value(),
              chat.substr(0, chat.size() - 1) + R"(,"subscription_catalog_lease":"l"})");

    const std::string turn =
        R"({"session_id":"s","system_prompt":"p","message":"m","tools":[]})";
    const std::string object = R"({"route":{"id":"gpt"},"turn":)" + turn + R"(,"input":[{"x":1},2],"unknown":true})";
    auto read = read_turn(object + " \r\n\t");
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(read->route.value, (nlohmann::json{{"id", "gpt"}}));
    EXPECT_EQ(read->input, (std::vector<nlohmann::json>{{{"x", 1}}, 2}));
    auto array = read_turn(R"([{"id":"gpt"},)" + turn + R"(,[{"x":1},2]])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_EQ(array->input, read->input);

    const auto two = read_turn(R"([{"id":"gpt"},)" + turn + "]");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().to_string().find("struct SubscriptionTurn with 3 elements"), std::string::npos)
        << two.error().to_string();
    EXPECT_FALSE(read_turn(object + "x"));
    const auto twice = read_turn(R"({"route":{},"route":{},"turn":)" + turn + R"(,"input":[]})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().to_string().find("`route`"), std::string::npos) << twice.error().to_string();
    const auto missing = read_turn(R"({"route":{},"turn":)" + turn + "}");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().to_string().find("`input`"), std::string::npos);
}

}  // namespace
}  // namespace tavik::server::subscription_runtime
