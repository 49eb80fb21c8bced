#include "subscription_runtime/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "server/oauth_listener.hpp"
#include "src/server/agent_runtime_fixture.hpp"
#include "support/openai/authorization_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "token_minting.hpp"
#include "utils/url.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;

// Sends one request to the loopback listener and reads the answer to the end.
std::string browser_request(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

class BrowserSignInFlow : public server::test_support::AgentRuntimeTest {
protected:
    void SetUp() override {
        server::test_support::AgentRuntimeTest::SetUp();
        ASSERT_TRUE(minter_.ok());
        endpoints_.auth_origin = authorization_.origin();
        endpoints_.api_resource = "https://api.test/v1/";
        endpoints_.auth_claim_key = "https://api.test/auth";
        test::HttpReply configuration;
        configuration.content_type = "application/json";
        configuration.body = R"({"enabled":true,"client_id":"client-1","models":[]})";
        stand_in_.script("GET", "/v0/agent/subscription-runtime/configuration", {configuration});
        const auto bin = scratch_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened().string() << ".part' && mv '" << opened().string()
               << ".part' '" << opened().string() << "'\n";
        script.close();
        ::chmod((bin / "xdg-open").c_str(), 0755);
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    std::filesystem::path opened() const { return scratch_.path() / "opened"; }

    std::string id_token(const std::string& nonce) {
        const std::uint64_t now = static_cast<std::uint64_t>(std::time(nullptr));
        const Json claims = {{"iss", authorization_.origin()}, {"aud", "client-1"}, {"sub", "user-1"},
                             {"exp", now + 3600}, {"iat", now - 10}, {"nonce", nonce}};
        const test::MintedTokens minted = minter_.mint(Json::array({{{"claims", claims}, {"headers", {{"kid", "k1"}}}}}));
        Json jwk = minted.jwk;
        jwk["kid"] = "k1";
        authorization_.set_key_set({{"keys", {jwk}}});
        key_set_reply_.content_type = "application/json";
        key_set_reply_.body = Json{{"keys", {jwk}}}.dump();
        return minted.tokens.empty() ? std::string() : minted.tokens[0];
    }

    // Plays the browser: reads the address the app opened, makes the
    // provider answer the exchange for that attempt only, and follows the
    // callback. Answers the page the tab shows ("" when nothing opened).
    std::string finish_in_browser() {
        for (int i = 0; i < 3000 && !std::filesystem::exists(opened()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(opened());
        const std::string opened_url(std::istreambuf_iterator<char>(in), {});
        auto url = utils::parse_url(opened_url);
        if (!url || !url->query) return "";
        const auto query = *url->query;
        const auto state = server::oauth::parse_query_param(query, "state");
        const auto nonce = server::oauth::parse_query_param(query, "nonce");
        const auto challenge = server::oauth::parse_query_param(query, "code_challenge");
        const auto redirect = server::oauth::parse_query_param(query, "redirect_uri");
        if (!state || !nonce || !challenge || !redirect) return "";
        auto callback = utils::parse_url(*redirect);
        if (!callback || !callback->port) return "";

        // The provider answers the exchange only for the attempt's verifier.
        authorization_.set_pkce_challenge(*challenge);
        test::HttpReply tokens;
        tokens.content_type = "application/json";
        tokens.body = Json{{"access_token", "access-1"}, {"refresh_token", "refresh-1"}, {"id_token", id_token(*nonce)},
                           {"token_type", "Bearer"}, {"expires_in", 3600},
                           {"scope", "openid resource.invoke chatgpt.tokens.use.direct"}}
                          .dump();
        authorization_.set_token_reply(tokens);

        const std::string host = "127.0.0.1:" + std::to_string(*callback->port);
        return browser_request(
            *callback->port, "GET /auth/callback?code=code-1&state=" + server::oauth::urlencode(*state) +
                                 " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    }

    test::ScratchDir scratch_{"browser-sign-in"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    std::optional<test::ScopedEnv> path_;
    test::TokenMinter minter_;
    test::AuthorizationServerStandIn authorization_;
    ProviderEndpoints endpoints_;
    // The key set as the stand-in serves it, for a test's own key route.
    test::HttpReply key_set_reply_;
};

TEST_F(BrowserSignInFlow, TheBrowsersCallbackSignsTheAccountInAndTheTabShowsTheOutcome) {
    auto facade = runtime::block_on(NativeSubscription::capture(client_, &endpoints_));
    ASSERT_TRUE(facade) << facade.error().message();
    auto signing_in = std::async(std::launch::async, [&] {
        return runtime::block_on(sign_in::login_with_locale(*facade, std::nullopt, "en", 0));
    });
    const std::string page = finish_in_browser();
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page.substr(0, 80);
    EXPECT_NE(page.find("Login complete"), std::string::npos);

    auto view = signing_in.get();
    ASSERT_TRUE(view) << view.error().message();
    ASSERT_EQ(view->accounts.size(), 1u);
    EXPECT_EQ(view->active, view->accounts[0].key);
    // One advance when the sign-in began, one for the commit.
    EXPECT_EQ(view->intent_epoch, 2u);
    ASSERT_EQ(authorization_.token_forms().size(), 1u);
}


TEST_F(BrowserSignInFlow, AProductServerSignInThatChangesDuringTheExchangeUndoesTheCommittedLogin) {
    auto facade = runtime::block_on(NativeSubscription::capture(client_, &endpoints_));
    ASSERT_TRUE(facade) << facade.error().message();
    // The product-server account changes while the provider's keys are
    // fetched, that is after the exchange and before the login is kept.
    authorization_.http().route("GET", test::AuthorizationServerStandIn::kKeySetPath, [this](const test::HttpRequest&) {
        client_->bump_auth_epoch();
        return key_set_reply_;
    });
    auto signing_in = std::async(std::launch::async, [&] {
        return runtime::block_on(sign_in::login_with_locale(*facade, std::nullopt, "en", 0));
    });
    const std::string page = finish_in_browser();
    auto view = signing_in.get();
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message(), "authenticated account changed during request");
    EXPECT_EQ(page.find("Login complete"), std::string::npos) << page.substr(0, 200);
    // The login was stored and then taken away again: nothing is left.
    const StoreSnapshot after = facade->runtime().store().snapshot().value();
    EXPECT_TRUE(after.accounts.empty());
    EXPECT_FALSE(after.active.has_value());
    EXPECT_EQ(authorization_.token_forms().size(), 1u);
}

}  // namespace
}  // namespace tavik::subscription_runtime
