#include "subscription_runtime/account_models.hpp"

#include <gtest/gtest.h>

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "support/openai/backend.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;

Json listed(std::string slug, Json patch = Json::object()) {
    Json model = {{"slug", slug}, {"display_name", "Model " + slug}, {"visibility", "list"}};
    model.merge_patch(patch);
    return model;
}

TEST(AccountModelsTest, OnlyListedModelsAreKeptAndTheyMustBeWhole) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::size_t> kept;  // none: InvalidReply
    };
    const auto reply = [](std::vector<Json> models) { return Json{{"models", models}}.dump(); };
    const std::vector<Case> cases = {
        {"two listed", reply({listed("a"), listed("b")}), 2},
        {"only hidden models", reply({listed("a", {{"visibility", "hide"}})}), 0},
        {"a hidden twin of a listed slug", reply({listed("a"), listed("a", {{"visibility", "hide"}})}), 1},
        {"two listed with one slug", reply({listed("a"), listed("a")}), std::nullopt},
        {"listed without a name", reply({listed("a", {{"display_name", nullptr}})}), std::nullopt},
        {"listed with an empty slug", reply({listed("")}), std::nullopt},
        {"option without an effort", reply({listed("a", {{"supported_reasoning_levels", {{{"description", "x"}}}}})}),
         std::nullopt},
        {"option without a description", reply({listed("a", {{"supported_reasoning_levels", {{{"effort", "low"}}}}})}),
         1},
        {"records as arrays", R"({"models":[["a","A","list","",[["low","quick"]],"low",["text"]]]})", 1},
        {"repeated key", R"({"models":[],"models":[]})", std::nullopt},
        {"no models", "{}", std::nullopt},
        {"trailing text", R"({"models":[]} x)", std::nullopt},
    };
    for (const Case& c : cases) {
        auto models = listed_models(c.body);
        ASSERT_EQ(models.has_value(), c.kept.has_value()) << c.name;
        if (models) {
            EXPECT_EQ(models->size(), *c.kept) << c.name;
        } else {
            EXPECT_EQ(models.error().kind, InferenceError::Kind::InvalidReply) << c.name;
        }
    }
}

TEST(AccountModelsTest, ModelsAreWrittenWithSortedKeysAndNullForNoDefault) {
    auto models = listed_models(Json{{"models", {listed("a")}}}.dump());
    ASSERT_TRUE(models);
    EXPECT_EQ(models_value(*models).dump(),
              R"([{"default_reasoning_level":null,"description":"","display_name":"Model a","input_modalities":[],)"
              R"("slug":"a","supported_reasoning_levels":[],"visibility":"list"}])");
}

TEST(AccountModelsTest, TheListIsAskedOfTheAccountsOwnBase) {
    test::ProviderBackendStandIn backend;
    ProviderEndpoints endpoints{.api_resource = backend.api_resource(),
                                .chatgpt_backend = backend.chatgpt_backend(),
                                .auth_claim_key = "https://api.test/auth"};
    test::HttpReply reply;
    reply.content_type = "application/json";
    reply.body = Json{{"models", {listed("gpt-a")}}}.dump();
    backend.answer("/v1/models", reply);
    backend.answer("/backend-api/codex/models", reply);

    const InferenceAccount store{Connection{{.issuer = "https://auth.test", .client_id = "c", .subject = "u"},
                                            {Secret("tok"), Secret("r"), Secret("i"), {}, 1}}};
    auto api = InferenceTransport::for_account(store, endpoints);
    ASSERT_TRUE(api);
    auto access = account_models(*api, store);
    ASSERT_TRUE(access) << access.error().message();
    EXPECT_EQ(access->key, store.key());
    EXPECT_EQ(access->fingerprint, store.fingerprint());
    ASSERT_EQ(access->models.size(), 1u);
    EXPECT_EQ(backend.requests("/v1/models").at(0).query, "");

    const Json claims = {
        {"sub", "u"}, {"exp", unix_now_seconds() + 3600}, {"https://api.test/auth", {{"chatgpt_account_id", "acct_1"}}}};
    auto codex = CodexCredential::from_access(
        Secret(base64url_encode(R"({"alg":"RS256"})") + "." + base64url_encode(claims.dump()) + ".c2ln"), std::nullopt,
        unix_now_seconds(), false, endpoints);
    ASSERT_TRUE(codex);
    const InferenceAccount imported{*std::move(codex)};
    auto backend_transport = InferenceTransport::for_account(imported, endpoints);
    ASSERT_TRUE(backend_transport);
    ASSERT_TRUE(account_models(*backend_transport, imported));
    EXPECT_EQ(backend.requests("/backend-api/codex/models").at(0).query, "client_version=0.167.0");

    EXPECT_EQ(account_models(*api, imported).error().kind, InferenceError::Kind::RequestUnverified);
    test::HttpReply huge = reply;
    huge.body = std::string(kModelListLimit + 1, ' ');
    backend.answer("/v1/models", huge);
    EXPECT_EQ(account_models(*api, store).error().kind, InferenceError::Kind::InvalidReply);
    test::HttpReply gone;
    gone.status = 401;
    backend.answer("/v1/models", gone);
    EXPECT_EQ(account_models(*api, store).error().kind, InferenceError::Kind::ReconnectAccount);
}

}  // namespace
}  // namespace tavik::subscription_runtime
