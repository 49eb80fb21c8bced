// The catalogue the product server publishes for an imported account.

#include "server/subscription_runtime.hpp"

#include "src/server/agent_runtime_fixture.hpp"

namespace tavik::server::subscription_runtime {
namespace {

using test_support::raw_reply;
using AccountCatalogExchange = test_support::AgentRuntimeTest;

tavik::subscription_runtime::AccountModel listed(std::string slug) {
    tavik::subscription_runtime::AccountModel model;
    model.slug = std::move(slug);
    model.display_name = "Model " + model.slug;
    model.visibility = "list";
    return model;
}

TEST_F(AccountCatalogExchange, SendsTheKeyAndTheListedModelsAndReadsThePublishedCatalogue) {
    const std::string key(64, 'a');
    auto published = runtime::block_on(subscription_account_catalog(*client_, account_, key, {listed("m1")}));
    ASSERT_TRUE(published) << published.error().to_string();
    EXPECT_EQ(published->account_key, key);
    ASSERT_EQ(published->models.size(), 1u);
    EXPECT_EQ(published->models[0].id, "m1");
    EXPECT_EQ(published->catalog_lease, "lease-aaaaaaaa");
    const auto sent = this->sent("POST", "/v0/agent/subscription-runtime/catalog");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
    EXPECT_TRUE(sent[0].body.starts_with(R"({"account_key":")")) << sent[0].body;
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["models"][0]["slug"], "m1");
    // An empty list goes as an empty array.
    ASSERT_TRUE(runtime::block_on(subscription_account_catalog(*client_, account_, key, {})));
    EXPECT_EQ(nlohmann::json::parse(this->sent("POST", "/v0/agent/subscription-runtime/catalog")[1].body)["models"],
              nlohmann::json::array());
}

TEST_F(AccountCatalogExchange, RefusalsAndIncompleteRepliesAreErrors) {
    const struct {
        test::HttpReply reply;
        std::string shown;
    } cases[] = {
        {raw_reply(403, "no"), "unauthorized (check API token)"},
        {raw_reply(500, "x"), "unexpected status 500: x"},
        {raw_reply(200, R"({"account_key":"k","models":[]})"), "network error: error decoding response body"},
    };
    for (const auto& c : cases) {
        stand_in_.script("POST", "/v0/agent/subscription-runtime/catalog", {c.reply});
        auto published = runtime::block_on(subscription_account_catalog(*client_, account_, "k", {}));
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().to_string(), c.shown);
    }
    change_during("POST", "/v0/agent/subscription-runtime/catalog", Change::SignOut);
    auto changed = runtime::block_on(subscription_account_catalog(*client_, account_, "k", {}));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().to_string(), "authenticated account changed during request");
}

}  // namespace
}  // namespace tavik::server::subscription_runtime
