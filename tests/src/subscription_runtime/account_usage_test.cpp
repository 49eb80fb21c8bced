#include "subscription_runtime/account_usage.hpp"

#include <gtest/gtest.h>

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "support/openai/backend.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;

std::string decoded(const std::string& body) {
    auto usage = decode(body, "key", 7);
    return usage ? usage_value(*usage).dump() : usage.error().message();
}

TEST(AccountUsageTest, RepliesDecodeIntoLimitsAndWindows) {
    const std::string invalid = "The subscription provider returned an invalid reply.";
    std::vector<Json> additional(128, {{"metered_feature", "f"}, {"limit_name", "n"}});
    struct Case {
        const char* name;
        std::string body;
        std::string expected;  // the page's JSON or the error
    };
    const std::vector<Case> cases = {
        {"empty reply", "{}",
         R"({"account_key":"key","limits":[{"allowed":null,"id":"codex","limit_reached":null,"name":null,)"
         R"("windows":[]}],"observed_at":7,"plan_type":null})"},
        {"secondary window only, unlisted keys ignored",
         R"({"plan_type":"plus","extra":1,"rate_limit":{"allowed":true,"limit_reached":false,"x":[],)"
         R"("secondary_window":{"used_percent":150,"limit_window_seconds":0,"reset_at":-3}}})",
         R"({"account_key":"key","limits":[{"allowed":true,"id":"codex","limit_reached":false,"name":null,)"
         R"("windows":[{"resets_at":null,"used_percent":150.0,"window_seconds":null}]}],"observed_at":7,)"
         R"("plan_type":"plus"})"},
        {"additional limits after the main one",
         R"({"rate_limit":{"primary_window":{"used_percent":-0.0,"limit_window_seconds":60,"reset_at":99}},)"
         R"("additional_rate_limits":[{"metered_feature":"images","limit_name":"Images"}]})",
         R"({"account_key":"key","limits":[{"allowed":null,"id":"codex","limit_reached":null,"name":null,)"
         R"("windows":[{"resets_at":99,"used_percent":-0.0,"window_seconds":60}]},{"allowed":null,"id":"images",)"
         R"("limit_reached":null,"name":"Images","windows":[]}],"observed_at":7,"plan_type":null})"},
        {"negative percentage", R"({"rate_limit":{"primary_window":{"used_percent":-0.5}}})", invalid},
        {"empty plan", R"({"plan_type":""})", invalid},
        {"plan of spaces", R"({"plan_type":"  "})", invalid},
        {"plan with a line break", R"({"plan_type":"a\nb"})", invalid},
        {"plan of 257 bytes", Json{{"plan_type", std::string(257, 'p')}}.dump(), invalid},
        {"129 additional limits",
         Json{{"additional_rate_limits", [&] {
                   auto more = additional;
                   more.push_back(additional[0]);
                   return more;
               }()}}.dump(),
         invalid},
        {"limit without a name", R"({"additional_rate_limits":[{"metered_feature":"f"}]})", invalid},
        {"repeated key", R"({"plan_type":"a","plan_type":"b"})", invalid},
        {"wrong type", R"({"rate_limit":{"allowed":"yes"}})", invalid},
        {"not JSON", "{", invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.body), c.expected) << c.name;

    EXPECT_NE(decoded(Json{{"plan_type", std::string(256, 'p')}}.dump()), invalid) << "256 bytes pass";
    auto many = decode(Json{{"additional_rate_limits", additional}}.dump(), "key", 7);
    ASSERT_TRUE(many) << "128 additional limits pass";
    EXPECT_EQ(many->limits.size(), 129u);
}

TEST(AccountUsageTest, UsageIsAskedOfTheChatgptBackendForCodexAccountsOnly) {
    test::ProviderBackendStandIn backend;
    ProviderEndpoints endpoints{.api_resource = backend.api_resource(),
                                .chatgpt_backend = backend.chatgpt_backend(),
                                .auth_claim_key = "https://api.test/auth"};
    test::HttpReply reply;
    reply.content_type = "application/json";
    reply.body = R"({"plan_type":"pro"})";
    backend.answer("/backend-api/wham/usage", reply);

    const Json claims = {
        {"sub", "u"}, {"exp", unix_now_seconds() + 3600}, {"https://api.test/auth", {{"chatgpt_account_id", "acct_1"}}}};
    auto codex = CodexCredential::from_access(
        Secret(base64url_encode(R"({"alg":"RS256"})") + "." + base64url_encode(claims.dump()) + ".c2ln"), std::nullopt,
        unix_now_seconds(), false, endpoints);
    ASSERT_TRUE(codex);
    const InferenceAccount imported{*std::move(codex)};
    auto transport = InferenceTransport::for_account(imported, endpoints);
    ASSERT_TRUE(transport);
    auto usage = account_usage(*transport, imported);
    ASSERT_TRUE(usage) << usage.error().message();
    EXPECT_EQ(usage->plan_type, "pro");
    EXPECT_EQ(usage->account_key, imported.key());
    const auto sent = backend.requests("/backend-api/wham/usage");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Cache-Control"), "no-store");
    EXPECT_EQ(sent[0].header("ChatGPT-Account-ID"), "acct_1");

    const InferenceAccount store{Connection{{.issuer = "https://auth.test", .client_id = "c", .subject = "u"},
                                            {Secret("tok"), Secret("r"), Secret("i"), {}, 1}}};
    auto api = InferenceTransport::for_account(store, endpoints);
    ASSERT_TRUE(api);
    EXPECT_EQ(account_usage(*api, store).error().message(), "The server's subscription request could not be verified.");
    EXPECT_EQ(account_usage(*transport, store).error().kind, InferenceError::Kind::RequestUnverified);
    EXPECT_EQ(backend.requests("/backend-api/wham/usage").size(), 1u) << "nothing more was sent";
}

}  // namespace
}  // namespace tavik::subscription_runtime
