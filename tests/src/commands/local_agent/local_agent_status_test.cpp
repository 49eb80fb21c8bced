#include "commands/local_agent/status.hpp"

#include "commands/local_agent/generation_models.hpp"
#include "commands/subscription_compat.hpp"
#include "src/commands/server/server_command_fixture.hpp"
#include "subscription_runtime/provider_endpoints.hpp"

namespace tavik::commands::testing {
namespace {

class LocalAgentStatusCommand : public ServerCommandFixture {
protected:
    void SetUp() override {
        // The provider settings are read once per process; each suite runs
        // in its own, and this one's value is the same in every test.
        ASSERT_EQ(subscription_runtime::provider_endpoints().auth_origin, "http://127.0.0.1:9");
        start(&local_agent::register_commands);
    }
    void configure(nlohmann::json configuration) {
        configuration["models"] = nlohmann::json::array();
        test::HttpReply reply;
        reply.body = configuration.dump();
        reply.content_type = "application/json";
        stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {reply});
    }
    test::ScopedEnv origin_{"TAVIK_PROVIDER_AUTH_ORIGIN", "http://127.0.0.1:9"};
    test::ScopedEnv codex_{"CODEX_HOME", (scratch_.path() / "no-codex").string()};
    test::ScopedEnv home_{"HOME", (scratch_.path() / "home").string()};
    test::ScopedEnv path_{"PATH", (scratch_.path() / "empty").string()};
};

nlohmann::json provider(const char* name, bool installed, bool logged_in, nlohmann::json account,
                        nlohmann::json reason) {
    return {{"provider", name}, {"installed", installed}, {"path", nullptr}, {"version", nullptr},
            {"logged_in", logged_in}, {"account", std::move(account)}, {"plan", nullptr},
            {"auth_method", nullptr}, {"detail", nullptr}, {"unavailable_reason", std::move(reason)}};
}

TEST_F(LocalAgentStatusCommand, AnswersTheThreeProvidersInOrderWithTheSubscriptionFirst) {
    sign_in();
    // No Claude Code anywhere: every field empty; Antigravity is refused.
    const nlohmann::json detected_claude = provider("claude", false, false, nullptr, nullptr);
    const nlohmann::json detected_gemini =
        provider("gemini", false, false, nullptr, std::string(::tavik::local_agent::kGeminiRefusal));
    configure({{"enabled", false}});
    const std::string first = call("local_agent_status");
    ASSERT_TRUE(first.starts_with("json:")) << first;
    EXPECT_EQ(nlohmann::json::parse(first.substr(5)),
              (nlohmann::json{{"providers", {provider("codex", true, false, nullptr, "not_configured"), detected_claude,
                                             detected_gemini}},
                              {"subscription_images", false}}));
    // Members in the page's order, every one written.
    EXPECT_TRUE(first.starts_with(
        R"(json:{"providers":[{"provider":"codex","installed":true,"path":null,"version":null,"logged_in":false,)"
        R"("account":null,"plan":null,"auth_method":null,"detail":null,"unavailable_reason":"not_configured"},)"))
        << first;
    EXPECT_TRUE(first.ends_with(R"(],"subscription_images":false})")) << first;
    configure({{"enabled", true}, {"client_id", "client-1"}});
    const std::string second = call("local_agent_status");
    ASSERT_TRUE(second.starts_with("json:")) << second;
    EXPECT_EQ(nlohmann::json::parse(second.substr(5)),
              (nlohmann::json{{"providers", {provider("codex", true, false, nullptr, nullptr), detected_claude,
                                             detected_gemini}},
                              {"subscription_images", false}}));
    // The Claude Code profile folder is made private on the way.
    EXPECT_TRUE(std::filesystem::is_directory(scratch_.path() / "data" / "tavik" / "claude-code"));
}

TEST_F(LocalAgentStatusCommand, FailuresAnswerTheirTextAndNoList) {
    EXPECT_EQ(call("local_agent_status"), error("not authenticated (no active session)"));
    sign_in();
    configure({{"enabled", true}, {"client_id", nullptr}});
    EXPECT_EQ(call("local_agent_status"), error("This app's subscription connection is not configured."));
    stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {{500, "down", "text/plain"}});
    EXPECT_EQ(call("local_agent_status"), error("unexpected status 500: down"));
}

TEST(LocalAgentCodexEntry, SignedInOnlyWhenEnabledAndTheActiveAccountIsReady) {
    using subscription_runtime::ConnectionPhase;
    subscription_runtime::AccountsView view;
    view.active = "k2";
    view.accounts = {{"k1", "one@example.com", ConnectionPhase::Ready}, {"k2", "two@example.com", ConnectionPhase::Ready}};
    const nlohmann::json enabled = {{"enabled", true}};
    const struct {
        const char* name;
        nlohmann::json availability;
        std::optional<std::string> active;
        ConnectionPhase phase;
        bool logged_in;
        std::optional<std::string> account;
    } table[] = {
        {"ready", enabled, "k2", ConnectionPhase::Ready, true, "two@example.com"},
        {"not enabled", {{"enabled", false}}, "k2", ConnectionPhase::Ready, false, "two@example.com"},
        {"enabled as text", {{"enabled", "true"}}, "k2", ConnectionPhase::Ready, false, "two@example.com"},
        {"enabled as a number", {{"enabled", 1}}, "k2", ConnectionPhase::Ready, false, "two@example.com"},
        {"refresh pending", enabled, "k2", ConnectionPhase::RefreshPending, false, "two@example.com"},
        {"reauthentication", enabled, "k2", ConnectionPhase::ReauthenticationRequired, false, "two@example.com"},
        {"signed out", enabled, "k2", ConnectionPhase::SignedOut, false, "two@example.com"},
        {"no active account", enabled, std::nullopt, ConnectionPhase::Ready, false, std::nullopt},
        {"active not in view", enabled, "k9", ConnectionPhase::Ready, false, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        subscription_runtime::AccountsView v = view;
        v.active = c.active;
        v.accounts[1].phase = c.phase;
        const auto entry = subscription_compat::codex_status(c.availability, v);
        EXPECT_EQ(entry.provider, ::tavik::local_agent::LocalProvider::Codex);
        EXPECT_TRUE(entry.installed);
        EXPECT_EQ(entry.logged_in, c.logged_in);
        EXPECT_EQ(entry.account, c.account);
    }
}

}  // namespace
}  // namespace tavik::commands::testing
