#include "subscription_runtime/inference.hpp"

#include <gtest/gtest.h>

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "support/openai/backend.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;
using Kind = InferenceError::Kind;
using Clock = std::chrono::steady_clock;

constexpr const char* kApiResponses = "/v1/responses";
constexpr const char* kCodexResponses = "/backend-api/codex/responses";

std::string stream_of(const std::vector<Json>& events) {
    std::string body;
    for (const Json& e : events) body += "data: " + e.dump() + "\n\n";
    return body;
}

std::string answer_stream() {
    return stream_of({{{"type", "response.created"}, {"response", {{"id", "resp_1"}}}},
                      {{"type", "response.output_text.delta"}, {"delta", "Hel"}},
                      {{"type", "response.output_text.delta"}, {"delta", "lo"}},
                      {{"type", "response.output_item.done"},
                       {"output_index", 0},
                       {"item", {{"type", "message"}, {"status", "completed"}}}},
                      {{"type", "response.completed"},
                       {"response", {{"id", "resp_1"}, {"status", "completed"}, {"output", Json::array()}}}}}) +
           "data: [DONE]\n\n";
}

InferenceRequest round() {
    return *InferenceRequest::from_server_route("gpt-test", "Be brief.", {{{"role", "user"}, {"content", "hi"}}}, {},
                                                std::nullopt);
}

class InferenceTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoints_.api_resource = backend_.api_resource();
        endpoints_.chatgpt_backend = backend_.chatgpt_backend();
        endpoints_.auth_claim_key = "https://api.test/auth";
    }

    InferenceAccount store_account() const {
        return InferenceAccount{Connection{
            {.issuer = "https://auth.test", .client_id = "client-1", .subject = "user-1"},
            {Secret("store-token"), Secret("r"), Secret("i"), {"resource.invoke", "chatgpt.tokens.use.direct"}, 1}}};
    }

    InferenceAccount codex_account(std::optional<std::string> residency = std::nullopt) const {
        Json auth = {{"chatgpt_account_id", "acct_1"}};
        if (residency) auth["chatgpt_data_residency"] = *residency;
        const Json claims = {{"sub", "user-1"}, {"exp", unix_now_seconds() + 3600}, {"https://api.test/auth", auth}};
        const std::string token =
            base64url_encode(R"({"alg":"RS256"})") + "." + base64url_encode(claims.dump()) + ".c2ln";
        auto credential = CodexCredential::from_access(Secret(token), std::nullopt, unix_now_seconds(), false, endpoints_);
        EXPECT_TRUE(credential);
        return InferenceAccount{*std::move(credential)};
    }

    struct Run {
        std::expected<CompletedResponse, InferenceError> result = std::unexpected(InferenceError{});
        std::string text;
    };

    Run infer(const InferenceAccount& account, InferenceRequest request = round(),
              Clock::time_point deadline = Clock::now() + std::chrono::minutes(1)) {
        auto [sender, receiver] = cancel_channel();
        return infer_with(account, std::move(request), receiver, deadline);
    }

    Run infer_with(const InferenceAccount& account, InferenceRequest request, const CancelReceiver& cancel,
                   Clock::time_point deadline) {
        Run run;
        auto transport = InferenceTransport::for_account(account, endpoints_);
        if (!transport) {
            run.result = std::unexpected(transport.error());
            return run;
        }
        run.result = runtime::block_on(transport->infer(
            account, std::move(request), cancel, deadline,
            [&run](const StreamEvent& event) { run.text += std::get<TextDelta>(event).text; }));
        return run;
    }

    test::ProviderBackendStandIn backend_;
    ProviderEndpoints endpoints_;
};

TEST_F(InferenceTransportTest, AStoreAccountStreamsFromTheApiResourceWithOnlyItsBearer) {
    backend_.answer(kApiResponses, test::ProviderBackendStandIn::event_stream(answer_stream()));
    InferenceRequest request = round();
    request.reasoning_effort = "high";
    const Run run = infer(store_account(), request);
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(run.text, "Hello");
    EXPECT_EQ(run.result->id, "resp_1");
    EXPECT_EQ(run.result->output.size(), 1u);

    const auto sent = backend_.requests(kApiResponses);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer store-token");
    EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    for (const char* absent : {"ChatGPT-Account-ID", "originator", "x-openai-internal-codex-residency"}) {
        EXPECT_EQ(sent[0].header(absent), "") << absent;
    }
    EXPECT_EQ(sent[0].body,
              R"({"input":[{"content":"hi","role":"user"}],"instructions":"Be brief.","model":"gpt-test",)"
              R"("reasoning":{"effort":"high"},"store":false,"stream":true,"tools":[]})");
}

TEST_F(InferenceTransportTest, ACodexAccountStreamsFromTheChatgptBackendWithItsAccountHeaders) {
    backend_.answer(kCodexResponses, test::ProviderBackendStandIn::event_stream(answer_stream()));
    for (const std::optional<std::string> residency : {std::optional<std::string>(), std::optional<std::string>("eu")}) {
        const Run run = infer(codex_account(residency));
        ASSERT_TRUE(run.result) << run.result.error().message();
        const test::HttpRequest sent = backend_.requests(kCodexResponses).back();
        EXPECT_EQ(sent.header("ChatGPT-Account-ID"), "acct_1");
        EXPECT_EQ(sent.header("originator"), "tavik");
        EXPECT_EQ(sent.header("User-Agent"), "Tavik/0.80.0");
        EXPECT_EQ(sent.header("x-openai-internal-codex-residency"), residency.value_or(""));
        const Json body = Json::parse(sent.body);
        EXPECT_EQ(body["include"], Json::array({"reasoning.encrypted_content"}));
        EXPECT_FALSE(body.contains("reasoning"));
    }
    EXPECT_TRUE(backend_.requests(kApiResponses).empty());
}

TEST_F(InferenceTransportTest, AnAccountOfTheOtherBaseIsRefusedBeforeAnythingIsSent) {
    auto api = InferenceTransport::for_account(store_account(), endpoints_);
    auto codex = InferenceTransport::for_account(codex_account(), endpoints_);
    ASSERT_TRUE(api && codex);
    EXPECT_EQ(api->authorize(codex_account()).error().kind, Kind::RequestUnverified);
    EXPECT_EQ(codex->authorize(store_account()).error().kind, Kind::RequestUnverified);
    auto [sender, receiver] = cancel_channel();
    auto crossed = runtime::block_on(
        api->infer(codex_account(), round(), receiver, Clock::now() + std::chrono::minutes(1), [](const StreamEvent&) {}));
    ASSERT_FALSE(crossed);
    EXPECT_EQ(crossed.error().message(), "The server's subscription request could not be verified.");
    EXPECT_TRUE(backend_.requests(kApiResponses).empty());

    ProviderEndpoints remote = endpoints_;
    remote.api_resource = "http://provider.test/v1/";
    EXPECT_EQ(InferenceTransport::for_account(store_account(), remote).error().kind, Kind::RequestUnverified)
        << "no bearer over plain http off this machine";
    EXPECT_FALSE(InferenceTransport::for_account(store_account(), ProviderEndpoints{})) << "nothing configured";
}

TEST_F(InferenceTransportTest, RoutedRoundsMustBeOnesWeCanSend) {
    const Json user = {{"role", "user"}, {"content", "hi"}};
    const Json function = {{"type", "function"}, {"name", "cut"}, {"parameters", Json::object()}};
    const Json tool = {{"type", "namespace"}, {"name", "tavik"}, {"description", "editing"}, {"tools", {function}}};
    struct Case {
        const char* name;
        std::string model;
        std::vector<Json> input;
        std::vector<Json> tools;
        std::optional<std::string> effort;
        bool accepted;
    };
    Json deferred = tool;
    deferred["tools"][0]["defer_loading"] = true;
    Json no_functions = tool;
    no_functions["tools"] = Json::array();
    Json untyped_function = tool;
    untyped_function["tools"][0].erase("type");
    const std::vector<Case> cases = {
        {"valid", "gpt-test", {user}, {tool}, "low", true},
        {"no tools", "gpt-test", {user}, {}, std::nullopt, true},
        {"model with a space", "gpt test", {user}, {}, std::nullopt, false},
        {"model with a tab", "gpt\ttest", {user}, {}, std::nullopt, false},
        {"model with a no-break space", "gpt\u00A0test", {user}, {}, std::nullopt, false},
        {"model with a C1 control", "gpt\u0085", {user}, {}, std::nullopt, false},
        {"empty model", "", {user}, {}, std::nullopt, false},
        {"no input", "gpt-test", {}, {}, std::nullopt, false},
        {"system message", "gpt-test", {{{"role", "system"}, {"content", "x"}}}, {}, std::nullopt, false},
        {"nested video",
         "gpt-test",
         {{{"role", "user"}, {"content", {{{"type", "input_text"}}, {{"type", "input_video"}}}}}},
         {},
         std::nullopt,
         false},
        {"audio item", "gpt-test", {{{"type", "input_audio"}}}, {}, std::nullopt, false},
        {"namespace without functions", "gpt-test", {user}, {no_functions}, std::nullopt, false},
        {"deferred function", "gpt-test", {user}, {deferred}, std::nullopt, false},
        {"function without a type", "gpt-test", {user}, {untyped_function}, std::nullopt, false},
        {"bare function tool", "gpt-test", {user}, {function}, std::nullopt, false},
        {"empty effort", "gpt-test", {user}, {}, "", false},
    };
    for (const Case& c : cases) {
        auto request = InferenceRequest::from_server_route(c.model, "", c.input, c.tools, c.effort);
        EXPECT_EQ(request.has_value(), c.accepted) << c.name;
        if (!request) EXPECT_EQ(request.error().kind, Kind::RequestUnverified) << c.name;
    }
}

TEST_F(InferenceTransportTest, AnswersAreJudgedByStatusPlanCodeAndContentType) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string content_type;  // "-": none
        bool codex;
        std::string outcome;  // "ok" or the error message
    };
    const std::string limit = R"({"error":{"code":"subscription_sharing_usage_limit_exceeded"}})";
    const std::vector<Case> cases = {
        {"401 whatever the body", 401, limit, "application/json", false, "Reconnect the selected ChatGPT account."},
        {"204", 204, "", "-", false, "The provider rejected this request (HTTP 204)."},
        {"302 not followed", 302, "", "-", false, "The provider rejected this request (HTTP 302)."},
        {"429", 429, "{}", "application/json", false, "The provider is limiting requests. Try again later."},
        {"429 with the plan limit", 429, limit, "application/json", false,
         "This ChatGPT plan has reached its usage limit."},
        {"403 plan sharing unavailable", 403, R"({"error":{"code":"subscription_sharing_usage_unavailable"}})",
         "application/json", false, "ChatGPT plan sharing is unavailable for this account."},
        {"500 with a body not JSON", 500, "oops", "text/plain", false, "The provider rejected this request (HTTP 500)."},
        {"error body past 64 KiB", 500, std::string(65537, 'x'), "text/plain", false,
         "The subscription provider returned an invalid reply."},
        {"JSON instead of a stream", 200, answer_stream(), "application/json", false,
         "The subscription provider returned an invalid reply."},
        {"stream type in capitals with a charset", 200, answer_stream(), "Text/Event-Stream ; charset=utf-8", false,
         "ok"},
        {"stream to the ChatGPT backend", 200, answer_stream(), "text/event-stream", true, "ok"},
        {"a stream that never completes", 200, "data: {\"type\":\"response.created\",\"response\":{\"id\":\"r\"}}\n\n",
         "text/event-stream", false, "The response ended before completion. It was not retried."},
    };
    for (const Case& c : cases) {
        test::HttpReply reply;
        reply.status = c.status;
        reply.body = c.body;
        if (c.content_type != "-") {
            reply.content_type = c.content_type;
        } else {
            reply.content_type.clear();
        }
        backend_.answer(c.codex ? kCodexResponses : kApiResponses, reply);
        const Run run = infer(c.codex ? codex_account() : store_account());
        EXPECT_EQ(run.result ? std::string("ok") : run.result.error().message(), c.outcome) << c.name;
    }
    test::HttpReply cut = test::ProviderBackendStandIn::event_stream(answer_stream());
    cut.declare_length = true;
    cut.cut_after = 40;
    backend_.answer(kApiResponses, cut);
    const Run broken = infer(store_account());
    EXPECT_EQ(broken.result.error().message(), "The subscription request was interrupted. It was not retried.");
}

TEST(EventStreamTypeTest, OnlyTheChatgptBackendIsBelievedWithoutOne) {
    EXPECT_FALSE(event_stream_type(std::nullopt, false));
    EXPECT_TRUE(event_stream_type(std::nullopt, true));
    EXPECT_TRUE(event_stream_type("\ttext/event-stream;charset=utf-8", false));
    EXPECT_FALSE(event_stream_type("text/event-stream\x7f", true)) << "a byte that is not visible ASCII";
    EXPECT_FALSE(event_stream_type("text/event-streams", true));
    EXPECT_FALSE(event_stream_type("", true));
}

TEST_F(InferenceTransportTest, ACancelledOrOverdueTurnSendsNothing) {
    backend_.answer(kApiResponses, test::ProviderBackendStandIn::event_stream(answer_stream()));
    {
        auto [sender, receiver] = cancel_channel();
        sender.raise();
        const Run run = infer_with(store_account(), round(), receiver, Clock::now() + std::chrono::minutes(1));
        EXPECT_EQ(run.result.error().message(), "The subscription request was cancelled.");
    }
    {
        auto channel = cancel_channel();
        const CancelReceiver receiver = channel.second;
        { const CancelSender gone = std::move(channel.first); }
        const Run run = infer_with(store_account(), round(), receiver, Clock::now() + std::chrono::minutes(1));
        EXPECT_EQ(run.result.error().message(), "The subscription request was cancelled.") << "its sender is gone";
    }
    const Run late = infer(store_account(), round(), Clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(late.result.error().message(), "The server's turn time budget was reached.");
    EXPECT_TRUE(backend_.requests(kApiResponses).empty());
}

TEST_F(InferenceTransportTest, ACancelRaisedMidStreamEndsTheRequest) {
    test::HttpReply slow = test::ProviderBackendStandIn::event_stream(answer_stream());
    slow.piece_size = 64;
    slow.piece_delay = std::chrono::milliseconds(200);
    backend_.answer(kApiResponses, slow);
    auto [sender, receiver] = cancel_channel();
    auto transport = InferenceTransport::for_account(store_account(), endpoints_);
    ASSERT_TRUE(transport);
    auto result = runtime::block_on(transport->infer(store_account(), round(), receiver,
                                                     Clock::now() + std::chrono::minutes(1),
                                                     [&sender](const StreamEvent&) { sender.raise(); }));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::RequestCancelled);
}

}  // namespace
}  // namespace tavik::subscription_runtime
