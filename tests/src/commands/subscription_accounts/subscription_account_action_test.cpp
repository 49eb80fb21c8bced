#include "commands/subscription_accounts/subscription_accounts.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "src/commands/server/server_command_fixture.hpp"
#include "subscription_runtime/credential_store.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::testing {
namespace {

namespace sa = subscription_accounts;
namespace sr = subscription_runtime;

// Revocations go to a closed loopback port: refused at once, unconfirmed.
constexpr const char* kActionOrigin = "http://127.0.0.1:9";
const sr::ProviderEndpoints kActionEndpoints{.auth_origin = kActionOrigin};

TEST(SubscriptionAccountActionReader, ReadsTheTaggedAndThePositionalForms) {
    using Action = sa::SubscriptionAccountAction;
    const struct {
        const char* text;
        std::optional<Action> read;
    } table[] = {
        {R"({"kind":"accounts"})", Action{sa::action::Accounts{}}},
        {R"({"kind":"accounts","extra":1})", Action{sa::action::Accounts{}}},
        {R"({"kind":"models","account_key":"k"})", Action{sa::action::Models{"k"}}},
        {R"({"kind":"models"})", std::nullopt},
        {R"({"kind":"models","account_key":3})", std::nullopt},
        {R"({"kind":"sign_in","intent_epoch":4})", Action{sa::action::SignIn{std::nullopt, 4, std::nullopt}}},
        {R"({"kind":"sign_in","intent_epoch":4,"account_key":null,"locale":""})",
         Action{sa::action::SignIn{std::nullopt, 4, ""}}},
        {R"({"kind":"sign_in"})", std::nullopt},
        {R"({"kind":"select","account_key":"k","intent_epoch":-1})", std::nullopt},
        {R"({"intent_epoch":2,"kind":"remove","account_key":"k"})", Action{sa::action::Remove{"k", 2}}},
        {R"({"kind":"logout"})", std::nullopt},
        {R"({"account_key":"k"})", std::nullopt},
        {R"(["disconnect","k",7])", Action{sa::action::Disconnect{"k", 7}}},
        {R"(["cancel_sign_in"])", Action{sa::action::CancelSignIn{}}},
        {R"(["usage"])", std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.text);
        auto read = json::from_text<Action>(c.text);
        ASSERT_EQ(read.has_value(), c.read.has_value());
        if (read) EXPECT_EQ(*read, *c.read);
    }
}

class SubscriptionAccountActionCommand : public ServerCommandFixture {
protected:
    void SetUp() override {
        // The provider settings are read once per process; each suite runs
        // in its own, and this one's value is the same in every test.
        ASSERT_EQ(sr::provider_endpoints().auth_origin, kActionOrigin);
        start(&sa::register_commands);
    }
    // The store the command's facade opens for account "acct-a".
    sr::CredentialStore store() const {
        const std::string digest = sr::subscription_scope_digest(stand_in_.base_url(), "acct-a");
        return sr::CredentialStore{scratch_.path() / "config" / "tavik" / "subscriptions" / digest,
                                   "app.tavik.desktop", &kActionEndpoints};
    }
    std::string add_login(const std::string& subject, bool activate) {
        const sr::CredentialStore s = store();
        const std::uint64_t epoch = s.snapshot().value().intent_epoch;
        sr::Connection connection{
            sr::VerifiedIdentity{.issuer = kActionOrigin, .client_id = "client-1", .subject = subject},
            sr::TokenSet{sr::Secret("at"), sr::Secret("rt"), sr::Secret("it"),
                         {"resource.invoke", "chatgpt.tokens.use.direct"}, 4'000'000'000}};
        const sr::StoreSnapshot after = s.commit_login(connection, epoch, activate).value();
        for (const auto& account : after.accounts) {
            if (account.identity.subject == subject) return account.key;
        }
        return {};
    }
    nlohmann::json answer(const nlohmann::json& action) {
        const std::string text = call("subscription_account_action", {{"action", action}});
        EXPECT_TRUE(text.starts_with("json:")) << text;
        return text.starts_with("json:") ? nlohmann::json::parse(text.substr(5)) : nlohmann::json();
    }
    test::ScopedEnv origin_{"TAVIK_PROVIDER_AUTH_ORIGIN", kActionOrigin};
    test::ScopedEnv resource_{"TAVIK_PROVIDER_API_RESOURCE", "http://127.0.0.1:9/v1/"};
    test::ScopedEnv codex_{"CODEX_HOME", (scratch_.path() / "no-codex").string()};
};

TEST_F(SubscriptionAccountActionCommand, ListsSelectsDisconnectsAndRemovesAccounts) {
    sign_in();
    EXPECT_EQ(answer({{"kind", "accounts"}})["accounts"], nlohmann::json::array());
    const std::string a = add_login("user-a", true);
    const std::string b = add_login("user-b", false);
    nlohmann::json view = answer({{"kind", "accounts"}});
    ASSERT_EQ(view["accounts"].size(), 2u);
    EXPECT_EQ(view["active"], a);
    const std::uint64_t epoch = view["intent_epoch"].get<std::uint64_t>();

    // A stale epoch changes nothing.
    EXPECT_EQ(call("subscription_account_action", {{"action", {{"kind", "select"}, {"account_key", b}, {"intent_epoch", epoch + 5}}}}),
              error("The subscription account changed. The earlier action was not applied."));
    view = answer(nlohmann::json::array({"select", b, epoch}));
    EXPECT_EQ(view["active"], b);

    const std::uint64_t after_select = view["intent_epoch"].get<std::uint64_t>();
    nlohmann::json logout = answer({{"kind", "disconnect"}, {"account_key", b}, {"intent_epoch", after_select}});
    EXPECT_EQ(logout["revocation"], "unconfirmed");
    ASSERT_EQ(logout["accounts"]["accounts"].size(), 2u) << "a disconnected account stays listed";
    const std::uint64_t after_disconnect = logout["accounts"]["intent_epoch"].get<std::uint64_t>();
    // Usage is read for Codex-use accounts only; an unknown key has moved on.
    test::HttpReply configuration;
    configuration.body = R"({"enabled":true,"client_id":"client-1","models":[]})";
    configuration.content_type = "application/json";
    stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {configuration, configuration});
    EXPECT_EQ(call("subscription_account_action", {{"action", {{"kind", "usage"}, {"account_key", a}}}}),
              error("The server's subscription request could not be verified."));
    EXPECT_EQ(call("subscription_account_action",
                   {{"action", {{"kind", "usage"}, {"account_key", std::string(64, 'f')}}}}),
              error("The selected subscription account changed. Start the action again."));
    // Models are listed for the active account only.
    stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {configuration, configuration});
    EXPECT_EQ(call("subscription_account_action", {{"action", {{"kind", "models"}, {"account_key", a}}}}),
              error("The selected subscription account changed. Start the action again."));
    // Signed out already: nothing left to revoke.
    logout = answer({{"kind", "remove"}, {"account_key", b}, {"intent_epoch", after_disconnect}});
    EXPECT_EQ(logout["revocation"], "local_only");
    ASSERT_EQ(logout["accounts"]["accounts"].size(), 1u);
    EXPECT_EQ(logout["accounts"]["accounts"][0]["key"], a);
}

TEST_F(SubscriptionAccountActionCommand, FailuresReachThePageAsText) {
    EXPECT_EQ(call("subscription_account_action", {{"action", {{"kind", "accounts"}}}}),
              error("not authenticated (no active session)"));
    sign_in();
    test::HttpReply reply;
    reply.body = R"({"enabled":true,"client_id":null,"models":[]})";
    reply.content_type = "application/json";
    stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {reply});
    EXPECT_EQ(call("subscription_account_action", {{"action", {{"kind", "availability"}}}}),
              error("subscription_connection_not_configured"));
    reply.body = R"({"enabled":false,"models":[]})";
    stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {reply});
    EXPECT_EQ(answer({{"kind", "availability"}}),
              (nlohmann::json{{"codex_credential_enabled", false}, {"enabled", false}, {"sign_in_available", false},
                              {"unavailable_reason", nullptr}}));
    // No client to sign in with.
    stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {reply});
    EXPECT_EQ(call("subscription_account_action", {{"action", {{"kind", "sign_in"}, {"intent_epoch", 0}}}}),
              error("subscription_connection_not_configured"));
    // An action that cannot be read never reaches the command.
    const std::string refused = call("subscription_account_action", {{"action", {{"kind", "models"}}}});
    EXPECT_TRUE(refused.starts_with("error:")) << refused;
    EXPECT_NE(refused.find("action"), std::string::npos) << refused;
}

class SubscriptionSignInCommand : public SubscriptionAccountActionCommand {
protected:
    void SetUp() override {
        SubscriptionAccountActionCommand::SetUp();
        sign_in();
        test::HttpReply reply;
        reply.body = R"({"enabled":true,"client_id":"client-1","models":[]})";
        reply.content_type = "application/json";
        reply.delay = configuration_delay();
        stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {reply, reply, reply, reply});
        const auto bin = scratch_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream script(bin / "xdg-open");
        script << script_text();
        script.close();
        ::chmod((bin / "xdg-open").c_str(), 0755);
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    // How long the server takes to answer the sign-in's configuration.
    virtual std::chrono::milliseconds configuration_delay() const { return {}; }
    // The stand-in browser: keeps the address it was asked to open.
    virtual std::string script_text() const {
        return "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened().string() + ".part' && mv '" + opened().string() +
               ".part' '" + opened().string() + "'\n";
    }
    std::filesystem::path opened() const { return scratch_.path() / "opened"; }
    bool wait_for(const std::filesystem::path& file) const {
        for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::filesystem::exists(file);
    }
    std::string sign_in_call(nlohmann::json action) {
        return call("subscription_account_action", {{"action", std::move(action)}});
    }
    std::optional<test::ScopedEnv> path_;
};

TEST_F(SubscriptionSignInCommand, RefusesStaleViewsUnknownAccountsAndASecondSignIn) {
    EXPECT_EQ(sign_in_call({{"kind", "sign_in"}, {"intent_epoch", 3}}),
              error("The subscription account changed. The earlier action was not applied."));
    EXPECT_EQ(sign_in_call({{"kind", "sign_in"}, {"intent_epoch", 0}, {"account_key", std::string(64, 'a')}}),
              error("The selected subscription account changed. Start the action again."));
    EXPECT_FALSE(std::filesystem::exists(opened()));
    // Nothing pending: the cancel succeeds and moves nothing.
    EXPECT_EQ(sign_in_call({{"kind", "cancel_sign_in"}}), "json:null");
    EXPECT_EQ(store().snapshot().value().intent_epoch, 0u);

    auto first = std::async(std::launch::async, [this] { return sign_in_call({{"kind", "sign_in"}, {"intent_epoch", 0}}); });
    ASSERT_TRUE(wait_for(opened()));
    std::ifstream in(opened());
    const std::string url(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(url.starts_with(std::string(kActionOrigin) + "/")) << url;
    EXPECT_NE(url.find("code_challenge_method=S256"), std::string::npos) << url;
    EXPECT_EQ(sign_in_call({{"kind", "sign_in"}, {"intent_epoch", 1}}),
              error("A subscription sign-in is already in progress."));
    EXPECT_EQ(sign_in_call({{"kind", "cancel_sign_in"}}), "json:null");
    EXPECT_EQ(first.get(), error("Sign-in was cancelled."));
    // One advance for the sign-in, one for its cancel.
    EXPECT_EQ(store().snapshot().value().intent_epoch, 2u);
    // The gate is open again.
    std::filesystem::remove(opened());
    auto again = std::async(std::launch::async, [this] { return sign_in_call({{"kind", "sign_in"}, {"intent_epoch", 2}}); });
    ASSERT_TRUE(wait_for(opened()));
    client_->bump_auth_epoch();
    EXPECT_EQ(again.get(), error("authenticated account changed during request"));
}

// The server is slow to answer the sign-in's first question; the page's
// Cancel comes meanwhile.
class SubscriptionSlowSignIn : public SubscriptionSignInCommand {
protected:
    std::chrono::milliseconds configuration_delay() const override { return std::chrono::milliseconds(1500); }
};

TEST_F(SubscriptionSlowSignIn, ACancelBeforeTheBrowserOpensStopsTheSignIn) {
    auto signing_in = std::async(std::launch::async, [this] { return sign_in_call({{"kind", "sign_in"}, {"intent_epoch", 0}}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sign_in_call({{"kind", "cancel_sign_in"}}), "json:null");
    EXPECT_EQ(signing_in.get(), error("The subscription account changed. The earlier action was not applied."));
    EXPECT_FALSE(std::filesystem::exists(opened())) << "no browser opens for a cancelled sign-in";
    EXPECT_EQ(store().snapshot().value().intent_epoch, 1u);
}

// A browser that comes back at once with the code: the exchange cannot
// reach the provider, so the sign-in fails and the tab shows the failure.
class SubscriptionSignInCallback : public SubscriptionSignInCommand {
protected:
    std::string script_text() const override {
        const std::string page = (scratch_.path() / "page").string();
        return "#!/usr/bin/env python3\n"
               "import sys, urllib.parse, urllib.request, urllib.error\n"
               "q = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)\n"
               "target = q['redirect_uri'][0] + '?code=abc&state=' + urllib.parse.quote(q['state'][0])\n"
               "try:\n    status = urllib.request.urlopen(target, timeout=60).status\n"
               "except urllib.error.HTTPError as e:\n    status = e.code\n"
               "open('" + page + ".part', 'w').write(str(status))\n"
               "import os\nos.rename('" + page + ".part', '" + page + "')\n";
    }
};

TEST_F(SubscriptionSignInCallback, AVerifiedCallbackWhoseExchangeFailsShowsTheFailedPage) {
    EXPECT_EQ(sign_in_call({{"kind", "sign_in"}, {"intent_epoch", 0}, {"locale", "ko"}}),
              error("The subscription provider could not be reached. Start a new sign-in."));
    ASSERT_TRUE(wait_for(scratch_.path() / "page"));
    std::ifstream in(scratch_.path() / "page");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "400");
    EXPECT_TRUE(store().snapshot().value().accounts.empty());
}

}  // namespace
}  // namespace tavik::commands::testing
