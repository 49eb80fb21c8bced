// The browser sign-in of a connector end to end against stand-ins on
// 127.0.0.1: protected-resource and authorization-server metadata, client
// registration, an authorize page that sends the browser straight back,
// the token endpoint and the MCP endpoint. A stand-in `xdg-open` on PATH
// plays the browser with curl, following redirects to the loopback
// callback.
#include "mcp_connector/sign_in_flow.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "mcp_connector/connector_settings.hpp"
#include "mcp_connector/oauth_login.hpp"
#include "mcp_connector/pending_logins.hpp"
#include "mcp_connector/sessions.hpp"
#include "mcp_connector/store.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mcp_connector {
namespace {

using nlohmann::json;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

HttpReply sign_in_json(const json& body, int status = 200) {
    HttpReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.content_type = "application/json";
    return reply;
}

class ConnectorSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectorSettings settings;
        settings.endpoints[0] = server_.url("/mcp");  // higgsfield
        settings.client_uri = "https://tavik.test";
        set_connector_settings(settings);
        forget(ConnectorId::higgsfield);
        server_.get("/.well-known/oauth-protected-resource/mcp",
                    sign_in_json({{"authorization_servers", {server_.url("")}}}));
        server_.get("/.well-known/oauth-authorization-server",
                    sign_in_json({{"issuer", server_.url("")},
                                  {"authorization_endpoint", server_.url("/authorize")},
                                  {"token_endpoint", server_.url("/token")},
                                  {"registration_endpoint", server_.url("/register")},
                                  {"code_challenge_methods_supported", {"S256"}}}));
        server_.route("POST", "/register",
                      [](const HttpRequest&) { return sign_in_json({{"client_id", "c-1"}}, 201); });
        server_.route("GET", "/authorize", [this](const HttpRequest& request) {
            std::scoped_lock guard(lock_);
            authorize_query_ = request.query;
            if (!redirect_back_) return HttpReply{.status = 200, .body = "sign in here"};
            return HttpReply::redirect(request.query_param("redirect_uri").value_or("") + "?code=the+code&state=" +
                                       request.query_param("state").value_or(""));
        });
        server_.route("POST", "/token", [this](const HttpRequest& request) {
            std::scoped_lock guard(lock_);
            token_form_ = request.body;
            return sign_in_json({{"access_token", "at-1"},
                                 {"expires_in", 3600},
                                 {"id_token", "e30.eyJlbWFpbCI6ImFAZXhhbXBsZS5jb20ifQ.sig"}});
        });
        server_.route("POST", "/mcp", [this](const HttpRequest& request) {
            if (request.header("authorization") != "Bearer at-1") {
                HttpReply refused = sign_in_json(json::object(), 401);
                refused.headers = {{"WWW-Authenticate", "Bearer resource_metadata=\"" +
                                                            server_.url("/.well-known/oauth-protected-resource/mcp") +
                                                            "\""}};
                return refused;
            }
            const json message = json::parse(request.body);
            if (!message.contains("id")) return HttpReply{.status = 202, .body = ""};
            json result = message["method"] == "tools/list"
                              ? json{{"tools", json::array({{{"name", "models_explore"}}})}}
                              : json{{"protocolVersion", "2025-06-18"}};
            return sign_in_json({{"id", message["id"]}, {"jsonrpc", "2.0"}, {"result", result}});
        });
        const auto bin = scratch_.path() / "bin";
        std::filesystem::create_directories(bin);
        {
            std::ofstream script(bin / "xdg-open");
            script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (scratch_.path() / "opened").string()
                   << "'\ncurl -s -L -o '" << (scratch_.path() / "page.html").string() << "' \"$1\" &\n";
        }
        ::chmod((bin / "xdg-open").c_str(), 0755);
        path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    void TearDown() override {
        cancel_login(ConnectorId::higgsfield);
        forget(ConnectorId::higgsfield);
        set_connector_settings(std::nullopt);
    }

    test::ScratchDir scratch_{"connector-sign-in"};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", (scratch_.path() / "config").string()};
    std::optional<test::ScopedEnv> path_;
    LoopbackHttpServer server_;
    ipc::testing::FakeApp app_;
    std::mutex lock_;
    bool redirect_back_ = true;
    std::string authorize_query_;
    std::string token_form_;
};

TEST_F(ConnectorSignIn, BrowserSignInStoresTheAccountAndAnnouncesIt) {
    const auto status = runtime::block_on(login(&app_, ConnectorId::higgsfield, std::nullopt, std::nullopt));
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->connected);
    EXPECT_EQ(status->account, "a@example.com");
    EXPECT_EQ(status->detail, std::nullopt);
    ASSERT_EQ(status->accounts.size(), 1u);

    EXPECT_TRUE(authorize_query_.starts_with("response_type=code&client_id=c-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
        << authorize_query_;
    EXPECT_NE(authorize_query_.find("&code_challenge_method=S256&state="), std::string::npos);
    EXPECT_NE(authorize_query_.find("&scope=openid%20email%20offline_access&resource="), std::string::npos);
    EXPECT_TRUE(authorize_query_.ends_with("&prompt=login")) << authorize_query_;
    EXPECT_TRUE(token_form_.starts_with("grant_type=authorization_code&code=the+code&redirect_uri=")) << token_form_;

    const auto saved = runtime::block_on(store::load(ConnectorId::higgsfield));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->access_token, "at-1");
    EXPECT_EQ(saved->client_id, "c-1");
    EXPECT_EQ(saved->token_endpoint, server_.url("/token"));
    EXPECT_EQ(saved->resource, server_.url("/mcp"));
    const auto sent = app_.emitted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, "mcp-connector-accounts-changed");
    EXPECT_EQ(sent[0].payload["connected"], true);
}

TEST_F(ConnectorSignIn, CancellingWhileTheBrowserIsOpenEndsTheSignInAndStoresNothing) {
    redirect_back_ = false;
    auto pending = asio::co_spawn(runtime::async_pool(),
                                  login(&app_, ConnectorId::higgsfield, std::nullopt, std::nullopt), asio::use_future);
    const auto opened = scratch_.path() / "opened";
    for (int i = 0; i < 3000 && !std::filesystem::exists(opened); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(opened));
    EXPECT_TRUE(cancel_login(ConnectorId::higgsfield));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto outcome = pending.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "sign-in cancelled");
    EXPECT_FALSE(std::filesystem::exists(store::path(ConnectorId::higgsfield).value()));
    EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(ConnectorSignIn, RefusalsBeforeTheBrowserOpens) {
    EXPECT_EQ(runtime::block_on(login(&app_, ConnectorId::dreamina, std::nullopt, std::nullopt)).error(),
              "Dreamina uses device-code login; start it with mcp_connector_login_start");
    IdentifiedAccount older;
    older.credential = {.client_id = "c",
                        .token_endpoint = server_.url("/token"),
                        .resource = "r",
                        .access_token = "at",
                        .refresh_token = "not-offline",
                        .expires_at = std::nullopt,
                        .account = "m@example.com"};
    ASSERT_TRUE(runtime::block_on(store::sign_in(ConnectorId::magnific, older, std::nullopt)));
    EXPECT_EQ(runtime::block_on(login(&app_, ConnectorId::magnific, std::nullopt, std::nullopt)).error(),
              "Reauthenticate your existing Magnific account before adding another account. This preserves its "
              "connection while switching browser accounts.");
    EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "opened"));
    EXPECT_TRUE(runtime_state().pending_logins.empty());
}

TEST(ConnectorAuthorizeUrl, ParametersPromptAndPkce) {
    oauth::AuthorizationServer as;
    as.authorization_endpoint = "https://auth.test/authorize?tenant=1";
    const oauth::Pkce pair = oauth::pkce();
    EXPECT_EQ(pair.verifier.size(), 96u);
    EXPECT_EQ(pair.verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(pair.challenge.size(), 43u);
    EXPECT_EQ(pair.challenge.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    const std::string url = oauth::authorize_url(as, "https://api.test/c.json", "http://127.0.0.1:5/callback",
                                                 pair, "st", "a b", "https://mcp.test/mcp", false);
    EXPECT_EQ(url, "https://auth.test/authorize?tenant=1&response_type=code&client_id=https%3A%2F%2Fapi.test%2Fc.json"
                   "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&code_challenge=" +
                       pair.challenge +
                       "&code_challenge_method=S256&state=st&scope=a%20b&resource=https%3A%2F%2Fmcp.test%2Fmcp");
    as.authorization_endpoint = "https://auth.test/authorize";
    EXPECT_FALSE(oauth::authorize_url(as, "c", "r", pair, "s", "", "", false).ends_with("&prompt=login"));
    EXPECT_TRUE(oauth::authorize_url(as, "c", "r", pair, "s", "", "", true).ends_with("&prompt=login"));
    EXPECT_TRUE(oauth::authorize_url(as, "c", "r", pair, "s", "", "", false).starts_with(
        "https://auth.test/authorize?response_type=code"));
    as.prompt_values_supported = {"login"};
    EXPECT_TRUE(oauth::authorize_url(as, "c", "r", pair, "s", "", "", false).ends_with("&prompt=login"));
}

}  // namespace
}  // namespace tavik::mcp_connector
