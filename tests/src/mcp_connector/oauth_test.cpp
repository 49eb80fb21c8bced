#include "mcp_connector/oauth.hpp"

#include <gtest/gtest.h>

#include "support/loopback_http_server.hpp"

namespace tavik::mcp_connector::oauth {
namespace {

using nlohmann::json;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

HttpReply json_body(const json& body, int status = 200) {
    return HttpReply{.status = status, .body = body.dump(), .content_type = "application/json"};
}

template <class T>
T finish(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

json metadata(const LoopbackHttpServer& server, std::string issuer_path = "") {
    return {{"issuer", server.url(issuer_path)},
            {"authorization_endpoint", server.url("/authorize")},
            {"token_endpoint", server.url("/token")},
            {"registration_endpoint", server.url("/register")},
            {"code_challenge_methods_supported", {"S256"}}};
}

TEST(OAuthDiscovery, ResourceMetadataCandidatesInOrder) {
    const std::string wk = "https://mcp.test/.well-known/oauth-protected-resource";
    struct Case { std::string endpoint; std::optional<std::string> challenge; std::vector<std::string> urls; };
    const Case cases[] = {
        {"https://mcp.test/mcp/",
         R"(Bearer error="invalid_token", resource_metadata="https://auth.test/rm", scope="x")",
         {"https://auth.test/rm", wk + "/mcp", wk}},
        {"https://mcp.test/mcp", R"(Bearer resource_metadata="https://auth.test/rm)", {wk + "/mcp", wk}},
        {"https://mcp.test/", std::nullopt, {wk}},
        {"https://mcp.test:8443", std::nullopt, {"https://mcp.test:8443/.well-known/oauth-protected-resource"}},
        {"https://mcp.test/mcp", "Bearer resource_metadata=\"" + wk + "/mcp\"", {wk + "/mcp", wk}},
        {"not a url", std::nullopt, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(resource_metadata_urls(c.endpoint, c.challenge), c.urls) << c.endpoint;
}

TEST(OAuthDiscovery, WalksResourceIssuersThenTheEndpointsOrigin) {
    LoopbackHttpServer server;
    // The path-specific resource document lists nobody; the root one names
    // a tenant issuer that only offers "plain", so the endpoint's own
    // origin is tried last and wins.
    server.get("/.well-known/oauth-protected-resource/mcp", json_body({{"authorization_servers", json::array()}}));
    server.get("/.well-known/oauth-protected-resource",
               json_body({{"authorization_servers", {server.url("/tenant/x/")}}}));
    json plain = metadata(server, "/tenant/x");
    plain["code_challenge_methods_supported"] = {"plain"};
    server.get("/.well-known/oauth-authorization-server/tenant/x", json_body({{"bad", 1}}));
    server.get("/.well-known/openid-configuration/tenant/x", json_body(plain));
    json good = metadata(server);
    good["prompt_values_supported"] = {"login"};
    good["end_session_endpoint"] = nullptr;
    server.get("/.well-known/openid-configuration", json_body(good));

    auto client = http().value();
    const auto found = finish(discover(client, server.url("/mcp"), std::nullopt));
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->token_endpoint, server.url("/token"));
    EXPECT_EQ(found->prompt_values_supported, std::vector<std::string>{"login"});
    EXPECT_EQ(found->end_session_endpoint, std::nullopt);
    EXPECT_EQ(server.hits("/.well-known/oauth-authorization-server/tenant/x"), 1u);
    // The tenant's first usable document ends its search, even without
    // S256: its path-less addresses are asked only for the origin.
    EXPECT_EQ(server.hits("/.well-known/openid-configuration/tenant/x"), 1u);
    EXPECT_EQ(server.hits("/.well-known/openid-configuration"), 1u);
}

TEST(OAuthDiscovery, UntrustworthyMetadataIsNotUsed) {
    struct Case { std::string name; std::function<void(json&)> spoil; };
    const Case cases[] = {
        {"another issuer", [](json& m) { m["issuer"] = "https://elsewhere.test"; }},
        {"plain http token endpoint", [](json& m) { m["token_endpoint"] = "http://auth.example/token"; }},
        {"plain http authorize", [](json& m) { m["authorization_endpoint"] = "http://auth.example/a"; }},
        {"null prompt values", [](json& m) { m["prompt_values_supported"] = nullptr; }},
        {"no S256", [](json& m) { m.erase("code_challenge_methods_supported"); }},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server;
        json spoiled = metadata(server);
        c.spoil(spoiled);
        server.get("/.well-known/oauth-authorization-server", json_body(spoiled));
        auto client = http().value();
        const std::string endpoint = server.url("/mcp");
        EXPECT_EQ(finish(discover(client, endpoint, std::nullopt)).error(),
                  endpoint + " does not publish an authorization server that supports PKCE")
            << c.name;
    }
}

TEST(OAuthRegistration, RegistersAPublicClientAndReadsItsId) {
    LoopbackHttpServer server;
    json sent;
    server.route("POST", "/register", [&](const HttpRequest& request) {
        sent = json::parse(request.body);
        return json_body({{"client_id", "c-1"}, {"client_secret", "ignored"}}, 201);
    });
    const auto server_metadata = json::parse(metadata(server).dump()).get<json>();
    AuthorizationServer as = tavik::json::from_value<AuthorizationServer>(server_metadata).value();
    const Registration registration{.redirect_uri = "http://127.0.0.1:5/callback",
                                    .post_logout_redirect_uri = "http://127.0.0.1:5/sign-in",
                                    .scope = "",
                                    .client_uri = "https://tavik.test"};
    EXPECT_EQ(finish(choose_client_id(as, registration, false, "https://api.test/oauth/mcp-client.json")).value(),
              "c-1");
    EXPECT_EQ(sent, (json{{"client_name", "Tavik"},
                          {"client_uri", "https://tavik.test"},
                          {"redirect_uris", {"http://127.0.0.1:5/callback"}},
                          {"grant_types", {"authorization_code", "refresh_token"}},
                          {"response_types", {"code"}},
                          {"token_endpoint_auth_method", "none"},
                          {"scope", ""}}));
    EXPECT_EQ(finish(choose_client_id(as, registration, true, "")).value(), "c-1");
    EXPECT_EQ(sent["post_logout_redirect_uris"], json::array({"http://127.0.0.1:5/sign-in"}));
}

TEST(OAuthRegistration, FailuresAndTheMetadataDocumentFallback) {
    const std::string long_body(1000, 'r');
    struct Case { HttpReply reply; std::string error; };
    const Case cases[] = {
        {HttpReply{.status = 400, .body = long_body}, "client registration refused (HTTP 400): " + long_body.substr(0, 300)},
        {json_body({{"client_id", 5}}), "registration reply has no client_id"},
        {HttpReply{.status = 200, .body = "{"}, "registration reply: "},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server;
        server.route("POST", "/register", [&](const HttpRequest&) { return c.reply; });
        const auto as = tavik::json::from_value<AuthorizationServer>(metadata(server)).value();
        const auto got = finish(register_session(as, {.redirect_uri = "r", .scope = "s", .client_uri = "u"}));
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }

    AuthorizationServer closed{.authorization_endpoint = "https://a.test/a", .token_endpoint = "https://a.test/t"};
    closed.client_id_metadata_document_supported = true;
    const std::string document = "https://api.test/oauth/mcp-client.json";
    EXPECT_EQ(finish(choose_client_id(closed, {.redirect_uri = "r"}, false, document)).value(), document);
    EXPECT_EQ(finish(choose_client_id(closed, {.redirect_uri = "r"}, true, document)).error(),
              "the authorization server does not register clients dynamically");
}

TEST(OAuthProbe, ReadsTheChallengeOrSaysTheEndpointIsUnreachable) {
    LoopbackHttpServer server;
    std::string body;
    server.route("POST", "/mcp", [&](const HttpRequest& request) {
        body = request.body;
        HttpReply reply{.status = 401};
        reply.headers = {{"WWW-Authenticate", "Bearer resource_metadata=\"x\""}};
        return reply;
    });
    auto client = http().value();
    EXPECT_EQ(finish(probe(client, server.url("/mcp"))).value(), "Bearer resource_metadata=\"x\"");
    EXPECT_EQ(json::parse(body), (json{{"id", 0}, {"jsonrpc", "2.0"}, {"method", "ping"}}));
    const std::string closed = "http://127.0.0.1:1/mcp";
    const auto unreachable = finish(probe(client, closed));
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_TRUE(unreachable.error().starts_with("cannot reach " + closed + ": ")) << unreachable.error();
}

}  // namespace
}  // namespace tavik::mcp_connector::oauth
