#include "subscription_runtime/native_subscription.hpp"

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/direct_turn.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "support/openai/backend.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "src/server/agent_runtime_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::subscription_runtime {
namespace {

const ProviderEndpoints kFacadeEndpoints{.auth_origin = "https://auth.test"};
constexpr std::uint64_t kFacadeFuture = 4'000'000'000;

Connection facade_login(std::string subject) {
    return Connection{
        VerifiedIdentity{.issuer = "https://auth.test", .client_id = "client-1", .subject = std::move(subject)},
        TokenSet{Secret("at-1"), Secret("rt"), Secret("it"), {"resource.invoke", "chatgpt.tokens.use.direct"},
                 kFacadeFuture}};
}

class NativeSubscriptionTest : public server::test_support::AgentRuntimeTest {
protected:
    NativeSubscription capture() {
        auto facade = runtime::block_on(NativeSubscription::capture(client_, &kFacadeEndpoints));
        EXPECT_TRUE(facade.has_value()) << facade.error().message();
        return facade ? std::move(*facade) : NativeSubscription{};
    }
    void configure(nlohmann::json configuration) {
        configuration["models"] = nlohmann::json::array();
        stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration",
                         {server::test_support::raw_reply(200, configuration.dump())});
    }

    test::ScratchDir scratch_{"native-subscription"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    test::ScopedEnv codex_{"CODEX_HOME", (scratch_.path() / "no-codex").string()};
};

TEST(SubscriptionScope, OneStorePerAccountAndServer) {
    std::string input(8, '\0');
    input[7] = 1;
    input += "a";
    input += std::string(7, '\0') + '\x01' + "c";
    EXPECT_EQ(subscription_scope_digest("a", "c"), utils::sha256_hex(input));
    EXPECT_NE(subscription_scope_digest("http://s", "acct-a"), subscription_scope_digest("http://s", "acct-b"));
    EXPECT_NE(subscription_scope_digest("http://s", "acct-a"), subscription_scope_digest("http://t", "acct-a"));
    // The lengths keep the two texts apart: "ab" + "c" is not "a" + "bc".
    EXPECT_NE(subscription_scope_digest("ab", "c"), subscription_scope_digest("a", "bc"));
}

TEST_F(NativeSubscriptionTest, TheStoreBelongsToTheCapturedAccountWhateverTheTrailingSlash) {
    NativeSubscription facade = capture();
    const std::string base = stand_in_.base_url();
    EXPECT_EQ(facade.bearer().base_url, base);
    const std::string digest = subscription_scope_digest(base, "acct-a");
    EXPECT_EQ(facade.runtime().store().directory, scratch_.path() / "config" / "tavik" / "subscriptions" / digest);
    EXPECT_EQ(facade.owner_key(), "app.tavik.desktop:" + digest);
}

TEST_F(NativeSubscriptionTest, AvailabilityFollowsTheServerConfiguration) {
    const struct {
        const char* name;
        nlohmann::json configuration;
        nlohmann::json record;  // null: fails with `error`
        const char* error;
    } table[] = {
        {"disabled, no clients", {{"enabled", false}},
         {{"codex_credential_enabled", false}, {"enabled", false}, {"sign_in_available", false},
          {"unavailable_reason", nullptr}}, nullptr},
        {"own client", {{"enabled", true}, {"client_id", "client-1"}, {"unavailable_reason", "later"}},
         {{"codex_credential_enabled", false}, {"enabled", true}, {"sign_in_available", true},
          {"unavailable_reason", "later"}}, nullptr},
        {"own client missing", {{"enabled", true}, {"client_id", nullptr}}, nullptr,
         "This app's subscription connection is not configured."},
        {"own client refused", {{"enabled", true}, {"client_id", "client 1"}}, nullptr,
         "The server's subscription catalog could not be verified."},
        {"codex, no client ids", {{"enabled", true}, {"codex_credential_enabled", true}},
         {{"codex_credential_enabled", true}, {"enabled", true}, {"sign_in_available", false},
          {"unavailable_reason", nullptr}}, nullptr},
        {"codex client only", {{"enabled", true}, {"codex_credential_enabled", true}, {"codex_oauth_client_id", "cx"}},
         {{"codex_credential_enabled", true}, {"enabled", true}, {"sign_in_available", true},
          {"unavailable_reason", nullptr}}, nullptr},
    };
    NativeSubscription facade = capture();
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        configure(c.configuration);
        auto record = runtime::block_on(facade.availability());
        if (c.error == nullptr) {
            ASSERT_TRUE(record.has_value()) << record.error().message();
            EXPECT_EQ(*record, c.record);
        } else {
            ASSERT_FALSE(record.has_value());
            EXPECT_EQ(record.error().kind, SubscriptionError::Kind::Catalog);
            EXPECT_EQ(record.error().message(), c.error);
        }
    }
}

TEST_F(NativeSubscriptionTest, AccountsAndDisconnectRefuseOnceTheSignInChanged) {
    NativeSubscription facade = capture();
    const StoreSnapshot empty = facade.runtime().store().snapshot().value();
    const StoreSnapshot stored = facade.runtime().store().commit_login(facade_login("user-a"), empty.intent_epoch, true).value();
    auto view = runtime::block_on(facade.accounts());
    ASSERT_TRUE(view.has_value()) << view.error().message();
    ASSERT_EQ(view->accounts.size(), 1u);
    EXPECT_EQ(view->active, view->accounts[0].key);
    EXPECT_EQ(view->accounts[0].phase, ConnectionPhase::Ready);

    // A stale intent epoch changes nothing.
    auto stale = runtime::block_on(facade.disconnect(view->accounts[0].key, empty.intent_epoch));
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error().kind, SubscriptionError::Kind::Runtime);
    EXPECT_EQ(facade.runtime().store().snapshot().value().accounts.size(), 1u);

    client_->bump_auth_epoch();
    auto changed = runtime::block_on(facade.accounts());
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message(), "authenticated account changed during request");
    auto refused = runtime::block_on(facade.disconnect(view->accounts[0].key, stored.intent_epoch));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "authenticated account changed during request");
    EXPECT_EQ(facade.runtime().store().snapshot().value().accounts.size(), 1u);
}

TEST_F(NativeSubscriptionTest, NoSignedInUserMeansNoFacade) {
    client_->set_access_token(std::nullopt);
    auto facade = runtime::block_on(NativeSubscription::capture(client_, &kFacadeEndpoints));
    ASSERT_FALSE(facade.has_value());
    EXPECT_EQ(facade.error().kind, SubscriptionError::Kind::Server);
    EXPECT_EQ(facade.error().message(), "not authenticated (no active session)");
}

TEST_F(NativeSubscriptionTest, ADirectTurnStopsOnceItsAccountIsNoLongerTheActiveOneButStillRecords) {
    using server::subscription_runtime::LocalRuntimeAction;
    NativeSubscription facade = capture();
    const CredentialStore& store = facade.runtime().store();
    const Connection login = facade_login("user-a");
    store.commit_login(login, store.snapshot().value().intent_epoch, true).value();
    const StoreSnapshot prepared = store.commit_login(facade_login("user-b"), store.snapshot().value().intent_epoch, false).value();
    PreparedDirectTurn turn{{}, {}, facade, InferenceAccount{login}, prepared.intent_epoch};
    ASSERT_EQ(prepared.active, turn.account.key());
    stand_in_.script("POST", "/v0/agent/local-runtime/tool", {server::test_support::raw_reply(200, R"({"ok":1})")});
    stand_in_.script("POST", "/v0/agent/local-runtime/record", {server::test_support::raw_reply(200, R"({"ok":2})")});

    auto tool = runtime::block_on(turn.action(LocalRuntimeAction::Tool, nlohmann::json{{"name", "timeline_read"}}));
    ASSERT_TRUE(tool.has_value()) << tool.error().message();
    EXPECT_EQ(*tool, (nlohmann::json{{"ok", 1}}));
    EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/tool").size(), 1u);

    // Another account is selected: only the final record still goes out.
    std::string other;
    for (const auto& account : prepared.accounts) {
        if (account.key != turn.account.key()) other = account.key;
    }
    store.select_account(other, prepared.intent_epoch).value();
    for (const auto kind : {LocalRuntimeAction::Tool, LocalRuntimeAction::Frames, LocalRuntimeAction::Hold}) {
        auto refused = runtime::block_on(turn.action(kind, nlohmann::json::object()));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message(), "The selected subscription account changed. Start the action again.");
    }
    EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/tool").size(), 1u);
    EXPECT_TRUE(sent("POST", "/v0/agent/local-runtime/frames").empty());
    auto record = runtime::block_on(turn.action(LocalRuntimeAction::Record, nlohmann::json{{"events", 1}}));
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/record").size(), 1u);

    // A product-server sign-out stops every action, the record included.
    client_->bump_auth_epoch();
    auto after = runtime::block_on(turn.action(LocalRuntimeAction::Record, nlohmann::json::object()));
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error().message(), "authenticated account changed during request");
    EXPECT_EQ(sent("POST", "/v0/agent/local-runtime/record").size(), 1u);
}

TEST_F(NativeSubscriptionTest, ADirectTurnRoundStreamsOnlyWhileTheTurnHolds) {
    test::ProviderBackendStandIn backend;
    const ProviderEndpoints endpoints{.auth_origin = "https://auth.test", .api_resource = backend.api_resource()};
    auto captured = runtime::block_on(NativeSubscription::capture(client_, &endpoints));
    ASSERT_TRUE(captured) << captured.error().message();
    const CredentialStore& store = captured->runtime().store();
    const Connection login = facade_login("user-a");
    const StoreSnapshot prepared = store.commit_login(login, store.snapshot().value().intent_epoch, true).value();
    const InferenceAccount account{login};
    catalog::AuthorizedRoute route;
    route.model.provider_model = "gpt-test";
    route.key = account.key();
    route.fingerprint = account.fingerprint();
    PreparedDirectTurn turn{{}, route, *captured, account, prepared.intent_epoch};

    std::string stream;
    for (const nlohmann::json& event : std::vector<nlohmann::json>{
             {{"type", "response.created"}, {"response", {{"id", "resp_1"}}}},
             {{"type", "response.output_text.delta"}, {"delta", "Hi"}},
             {{"type", "response.completed"},
              {"response", {{"id", "resp_1"}, {"status", "completed"}, {"output", nlohmann::json::array()}}}}}) {
        stream += "data: " + event.dump() + "\n\n";
    }
    backend.answer("/v1/responses", test::ProviderBackendStandIn::event_stream(stream + "data: [DONE]\n\n"));
    const auto round = [] {
        return catalog::RoundInput{"Be brief.", {nlohmann::json{{"role", "user"}, {"content", "hi"}}}, {}};
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string text;
    auto [sender, receiver] = cancel_channel();
    auto completed = runtime::block_on(turn.infer(round(), receiver, deadline, [&text](const StreamEvent& event) {
        if (const auto* delta = std::get_if<TextDelta>(&event)) text += delta->text;
    }));
    ASSERT_TRUE(completed.has_value()) << completed.error().message();
    EXPECT_EQ(completed->id, "resp_1");
    EXPECT_EQ(text, "Hi");
    ASSERT_EQ(backend.requests("/v1/responses").size(), 1u);
    EXPECT_EQ(backend.requests("/v1/responses")[0].header("Authorization"), "Bearer at-1");

    // A route bound to another credential is refused before anything is sent.
    PreparedDirectTurn rebound = turn;
    rebound.route.fingerprint = "other";
    auto refused = runtime::block_on(rebound.infer(round(), receiver, deadline, {}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SubscriptionError::Kind::Inference);
    // So is a round after the account was signed out of the store.
    store.clear_account(account.key(), prepared.intent_epoch, false).value();
    auto stopped = runtime::block_on(turn.infer(round(), receiver, deadline, {}));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message(), "The selected subscription account changed. Start the action again.");
    EXPECT_EQ(backend.requests("/v1/responses").size(), 1u);
    (void)sender;
}

// The Codex CLI's own login, as its files hold it; the signature is the
// provider's to check, so the token is put together here.
std::string codex_access_token(const std::string& account_id) {
    // One expiry for the whole run: the token written and the one expected
    // must be the same text even when a second passes between them.
    static const auto expires = unix_now_seconds() + 3600;
    const nlohmann::json claims = {{"sub", "user-1"},
                                   {"exp", expires},
                                   {"https://api.test/auth", {{"chatgpt_account_id", account_id}}}};
    return base64url_encode(R"({"alg":"RS256"})") + "." + base64url_encode(claims.dump()) + ".c2ln";
}

void write_codex_login(const std::filesystem::path& home, const std::string& account_id) {
    std::filesystem::create_directories(home);
    const auto path = home / "auth.json";
    std::ofstream(path) << nlohmann::json{{"auth_mode", "chatgpt"},
                                          {"tokens", {{"access_token", codex_access_token(account_id)},
                                                      {"account_id", account_id}}}}
                               .dump();
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
}

TEST_F(NativeSubscriptionTest, AnImportedCodexLoginReadsUsageAndTheServersCatalogueWhileItsFileStaysTheSame) {
    test::ProviderBackendStandIn backend;
    const ProviderEndpoints endpoints{.auth_origin = "https://auth.test",
                                      .api_resource = backend.api_resource(),
                                      .chatgpt_backend = backend.chatgpt_backend(),
                                      .auth_claim_key = "https://api.test/auth"};
    const auto codex_home = scratch_.path() / "codex";
    test::ScopedEnv codex{"CODEX_HOME", codex_home.string()};
    write_codex_login(codex_home, "acct_1");
    // Every lease reads the configuration afresh: one answer for each.
    const nlohmann::json configuration = {{"enabled", true}, {"codex_credential_enabled", true},
                                          {"account_catalog_enabled", true}, {"models", nlohmann::json::array()}};
    stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration",
                     std::vector<test::HttpReply>(8, server::test_support::raw_reply(200, configuration.dump())));
    auto captured = runtime::block_on(NativeSubscription::capture(client_, &endpoints));
    ASSERT_TRUE(captured) << captured.error().message();
    const NativeSubscription& facade = *captured;

    // The store lists the login as a connected outside account (only a
    // document read from disk brings such entries).
    const CredentialStore& store = facade.runtime().store();
    const std::string key = codex_identity_key("user-1", "acct_1");
    {
        auto held = store.locked();
        ASSERT_TRUE(held) << held.error().message();
        Document document = held->document;
        document.external[key] = ExternalAccount{"ada@example.com", true};
        held.value().lock = {};
        ASSERT_TRUE(store.persist(document));
    }
    auto view = runtime::block_on(facade.accounts());
    ASSERT_TRUE(view) << view.error().message();
    ASSERT_EQ(view->accounts.size(), 1u);
    EXPECT_EQ(view->accounts[0].phase, ConnectionPhase::Ready);
    auto selected = runtime::block_on(facade.select(key, view->intent_epoch));
    ASSERT_TRUE(selected) << selected.error().message();

    test::HttpReply usage_reply;
    usage_reply.content_type = "application/json";
    usage_reply.body = R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":12.5}}})";
    backend.answer("/backend-api/wham/usage", usage_reply);
    auto usage = runtime::block_on(facade.usage(key));
    ASSERT_TRUE(usage) << usage.error().message();
    EXPECT_EQ(usage->account_key, key);
    EXPECT_EQ(usage->plan_type, "plus");
    const auto asked = backend.requests("/backend-api/wham/usage");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + codex_access_token("acct_1"));
    EXPECT_EQ(asked[0].header("ChatGPT-Account-ID"), "acct_1");

    // The provider lists a model; the server publishes it for this account.
    test::HttpReply listed;
    listed.content_type = "application/json";
    listed.body = R"({"models":[{"slug":"gpt-c","display_name":"Model c","visibility":"list"}]})";
    backend.answer("/backend-api/codex/models", listed);
    auto models = runtime::block_on(facade.models(key));
    ASSERT_TRUE(models) << models.error().message();
    ASSERT_EQ(models->size(), 1u);
    EXPECT_EQ(backend.requests("/backend-api/codex/models").size(), 1u);

    // The CLI signs in as another account: the held login is stale, so the
    // usage answer is refused rather than shown for the wrong account.
    write_codex_login(codex_home, "acct_2");
    auto stale = runtime::block_on(facade.usage(key));
    ASSERT_FALSE(stale);
    EXPECT_EQ(backend.requests("/backend-api/wham/usage").size(), 1u) << "nothing is sent for a login that moved on";
}

}  // namespace
}  // namespace tavik::subscription_runtime
