#include "subscription_runtime/catalog.hpp"

#include <gtest/gtest.h>

#include "subscription_runtime/provider_credential.hpp"

namespace tavik::subscription_runtime::catalog {
namespace {

using Json = nlohmann::json;

Json entry(std::string id, std::string provider_model, Json patch = Json::object()) {
    Json model = {{"id", id},
                  {"catalog_id", "cat-" + id},
                  {"provider", "openai"},
                  {"provider_model", provider_model},
                  {"billing_source", "provider_subscription"},
                  {"label", "Model " + id},
                  {"description", {{"en", "A model."}}},
                  {"current", true},
                  {"vision", false},
                  {"effort_levels", {"low", "high"}},
                  {"default_effort", "low"},
                  {"legacy_ids", Json::array()}};
    model.merge_patch(patch);
    return model;
}

ServerConfiguration configuration(std::vector<Json> models, Json patch = Json::object()) {
    Json whole = {{"enabled", true}, {"client_id", "app-client"}, {"codex_credential_enabled", true},
                  {"codex_oauth_client_id", "codex-client"}, {"models", models}};
    whole.merge_patch(patch);
    auto read = ServerConfiguration::from(subscription_runtime::ServerConfiguration{whole});
    EXPECT_TRUE(read) << whole.dump();
    return read.value_or(ServerConfiguration{});
}

Connection connection(std::string access = "token-1") {
    return Connection{{.issuer = "https://auth.test", .client_id = "app-client", .subject = "user-1"},
                      {Secret(std::move(access)), Secret("r"), Secret("i"), {}, 1}};
}

AccountAccess access_of(const Connection& c, std::vector<std::string> slugs) {
    AccountAccess access{account_key(c), fingerprint(c), {}};
    for (std::string& slug : slugs) {
        access.models.push_back(AccountModel{slug, slug, "list", "", {{"low", ""}, {"high", ""}}, {}, {"text", "image"}});
    }
    return access;
}

TEST(CatalogTest, TheConfigurationReadsWithItsDefaults) {
    const auto read = [](Json whole) { return ServerConfiguration::from(subscription_runtime::ServerConfiguration{whole}); };
    EXPECT_FALSE(read({{"models", Json::array()}})) << "no enabled";
    EXPECT_FALSE(read({{"enabled", true}})) << "no models";
    auto minimal = read({{"enabled", false}, {"models", Json::array()}, {"extra", 1}});
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->codex_credential_enabled);
    EXPECT_EQ(minimal->client_id, std::nullopt);
    EXPECT_EQ(minimal->unavailable_reason, std::nullopt);
    EXPECT_EQ(minimal->client().error(), CatalogError::NotConfigured);
    EXPECT_FALSE(read({{"enabled", true}, {"models", {"gpt-a"}}}));
}

TEST(CatalogTest, AccountsAreAdmittedOnlyUnderTheClientTheySignedInWith) {
    const ServerConfiguration config = configuration({}, {{"codex_credential_enabled", false}});
    ConnectionSummary app{"k", {.issuer = "i", .client_id = "app-client", .subject = "s"}, ConnectionPhase::Ready};
    ConnectionSummary codex = app;
    codex.identity.client_id = "codex-client";
    codex.identity.codex_account = "acct_1";
    EXPECT_TRUE(config.admit_account(app));
    EXPECT_EQ(catalog_error_message(config.admit_account(codex).error()),
              "This app's subscription connection is not configured.");
    EXPECT_TRUE(configuration({}).admit_account(codex));
    EXPECT_TRUE(configuration({}).codex_client()->codex);

    ConnectionSummary old = app;
    old.identity.client_id = "old-client";
    EXPECT_EQ(catalog_error_message(config.admit_account(old).error()),
              "The selected subscription account changed. Refresh its model list.");
    EXPECT_EQ(configuration({}, {{"client_id", "dynamic_agent_client"}}).admit_client("dynamic_agent_client").error(),
              CatalogError::Unverified);
    EXPECT_EQ(configuration({}, {{"enabled", false}}).admit_client("app-client").error(), CatalogError::NotConfigured);
}

TEST(CatalogTest, BindingChecksEveryEntryAndTheCredential) {
    const Connection c = connection();
    const AccountAccess access = access_of(c, {"gpt-a"});
    struct Case {
        const char* name;
        std::vector<Json> models;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"valid", {entry("a", "gpt-a"), entry("b", "gpt-b")}, true},
        {"provider in other case", {entry("a", "gpt-a"), entry("b", "gpt-b", {{"provider", "OpenAI"}})}, false},
        {"another billing source", {entry("a", "gpt-a", {{"billing_source", "server"}})}, false},
        {"one id twice", {entry("a", "gpt-a"), entry("a", "gpt-b")}, false},
        {"one provider model twice", {entry("a", "gpt-a"), entry("b", "gpt-a")}, true},
        {"default effort not offered", {entry("a", "gpt-a", {{"default_effort", "max"}})}, false},
        {"no efforts and no default", {entry("a", "gpt-a", {{"effort_levels", Json::array()}, {"default_effort", nullptr}})},
         true},
        {"empty label", {entry("a", "gpt-a", {{"label", ""}})}, false},
        {"empty list", {}, true},
    };
    for (const Case& k : cases) {
        auto bound = AccountCatalog::bind(configuration(k.models), c, access);
        EXPECT_EQ(bound.has_value(), k.accepted) << k.name;
        if (!bound) EXPECT_EQ(bound.error(), CatalogError::Unverified) << k.name;
    }
    auto bound = AccountCatalog::bind(configuration({entry("a", "gpt-a"), entry("b", "gpt-b")}), c, access);
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->models[0].available);
    EXPECT_FALSE(bound->models[1].available);
    EXPECT_EQ(catalog_error_message(bound->resolve("b", std::nullopt).error()),
              "This model is not available on the selected subscription account.");

    EXPECT_EQ(AccountCatalog::bind(configuration({}), connection("token-2"), access).error(),
              CatalogError::AccountChanged)
        << "the list was fetched with another token";
    ServerModel plain = bound->models[1].model;
    plain.default_effort.reset();
    EXPECT_EQ(model_access_value({ModelAccess{plain, false}}).dump(),
              R"([{"available":false,"model":{"billing_source":"provider_subscription","catalog_id":"cat-b",)"
              R"("current":true,"default_effort":null,"description":{"en":"A model."},)"
              R"("effort_levels":["low","high"],"id":"b","is_default":false,"label":"Model b","legacy_ids":[],)"
              R"("provider":"openai","provider_model":"gpt-b","vision":false}}])");
}

TEST(CatalogTest, ChoicesResolveByIdThenByLegacyId) {
    const Connection c = connection();
    const AccountAccess access = access_of(c, {"gpt-a", "gpt-b", "gpt-c"});
    auto bound = AccountCatalog::bind(
        configuration({entry("a", "gpt-a", {{"legacy_ids", {"old-shared"}}}),
                       entry("b", "gpt-b", {{"legacy_ids", {"a", "old-shared", "old-b"}}}),
                       entry("c", "gpt-c", {{"effort_levels", Json::array()}, {"default_effort", nullptr}})}),
        c, access);
    ASSERT_TRUE(bound);
    struct Case {
        const char* choice;
        std::optional<std::string> effort;
        std::string outcome;  // the route's model id or the error
    };
    const std::vector<Case> cases = {
        {"a", std::nullopt, "a"},
        {"old-b", "high", "b"},
        {"old-shared", std::nullopt, "This saved model choice is ambiguous. Select a model explicitly."},
        {"missing", std::nullopt, "This model is not available on the selected subscription account."},
        {"a", "max", "This reasoning setting is unavailable for the selected model."},
        {"c", "low", "This reasoning setting is unavailable for the selected model."},
        {"c", std::nullopt, "c"},
        {"A", std::nullopt, "This model is not available on the selected subscription account."},
    };
    for (const Case& k : cases) {
        auto route = bound->resolve(k.choice, k.effort);
        EXPECT_EQ(route ? route->model.id : std::string(catalog_error_message(route.error())), k.outcome) << k.choice;
    }
    EXPECT_EQ(AccountCatalog{}.resolve("a", std::nullopt).error(), CatalogError::ModelUnavailable);

    auto route = bound->resolve("a", "high");
    ASSERT_TRUE(route);
    const RoundInput round{"Be brief.", {{{"role", "user"}, {"content", "hi"}}}, {}};
    auto request = route->request(InferenceAccount{c}, round);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->model, "gpt-a");
    EXPECT_EQ(request->reasoning_effort, "high");
    EXPECT_EQ(route->request(InferenceAccount{connection("token-refreshed")}, round).error().message(),
              "Reconnect the selected ChatGPT account.");
}

TEST(CatalogTest, APublishedCatalogMustMatchTheAccountsOwnList) {
    const Connection c = connection();
    AccountAccess access = access_of(c, {"gpt-a", "gpt-b"});
    const auto bind = [&](std::vector<Json> models) {
        return *AccountCatalog::bind(configuration(std::move(models)), c, access);
    };
    const std::vector<Json> both = {entry("a", "gpt-a", {{"vision", true}}), entry("b", "gpt-b")};
    auto leased = AccountCatalog::with_account_lease(bind(both), access.key, std::string(kMaxLeaseBytes, 'l'), access);
    ASSERT_TRUE(leased);
    EXPECT_EQ(leased->lease->size(), kMaxLeaseBytes);

    struct Case {
        const char* name;
        std::vector<Json> models;
        std::string key;
        std::string lease;
        CatalogError error;
    };
    const std::vector<Case> cases = {
        {"lease too long", both, access.key, std::string(kMaxLeaseBytes + 1, 'l'), CatalogError::AccountChanged},
        {"empty lease", both, access.key, "", CatalogError::AccountChanged},
        {"another account", both, std::string(64, 'f'), "l", CatalogError::AccountChanged},
        {"a model missing", {entry("a", "gpt-a")}, access.key, "l", CatalogError::Unverified},
        {"one provider model twice", {entry("a", "gpt-a"), entry("b", "gpt-b"), entry("c", "gpt-b")}, access.key, "l",
         CatalogError::Unverified},
        {"an effort the account lacks", {entry("a", "gpt-a", {{"effort_levels", {"low", "max"}}, {"default_effort", nullptr}}),
                                         entry("b", "gpt-b")},
         access.key, "l", CatalogError::Unverified},
    };
    for (const Case& k : cases) {
        auto refused = AccountCatalog::with_account_lease(bind(k.models), k.key, k.lease, access);
        ASSERT_FALSE(refused) << k.name;
        EXPECT_EQ(refused.error(), k.error) << k.name;
    }
    access.models[0].input_modalities = {"text", "Image"};
    EXPECT_EQ(AccountCatalog::with_account_lease(bind(both), access.key, "l", access).error(), CatalogError::Unverified)
        << "a vision model must take \"image\" exactly";
}

}  // namespace
}  // namespace tavik::subscription_runtime::catalog
