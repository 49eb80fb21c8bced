#include "mcp_connector/oauth_token.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/loopback_http_server.hpp"

namespace tavik::mcp_connector::oauth {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(OAuthTokenRequest, PostsTheFormAndReadsTheTokenSet) {
    LoopbackHttpServer server;
    HttpRequest seen;
    server.route("POST", "/token", [&](const HttpRequest& request) {
        seen = request;
        // id_token payload {"email":"a@x.test"}
        return HttpReply{.body = R"({"access_token":"at","refresh_token":"rt","expires_in":3600,)"
                                 R"("id_token":"h.eyJlbWFpbCI6ImFAeC50ZXN0In0.s","token_type":"Bearer"})",
                         .content_type = "application/json"};
    });
    const std::int64_t before = unix_now();
    const auto tokens = runtime::block_on(token_request(
        server.url("/token"), {{"grant_type", "refresh_token"}, {"refresh_token", "r t"}, {"client_id", "c"}}));
    const std::int64_t after = unix_now();
    ASSERT_TRUE(tokens.has_value()) << tokens.error();
    EXPECT_EQ(seen.body, "grant_type=refresh_token&refresh_token=r+t&client_id=c");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(tokens->access_token, "at");
    EXPECT_EQ(tokens->refresh_token, "rt");
    EXPECT_EQ(tokens->account, "a@x.test");
    ASSERT_TRUE(tokens->expires_at.has_value());
    EXPECT_GE(*tokens->expires_at, before + 3600);
    EXPECT_LE(*tokens->expires_at, after + 3600);
}

TEST(OAuthTokenRequest, RefusalsAndUnreadableReplies) {
    const std::string html(500, 'h');
    struct Case { HttpReply reply; std::string error; };
    const Case cases[] = {
        {{.status = 400, .body = R"({"error":"invalid_grant"})"}, "token request refused (HTTP 400): invalid_grant"},
        {{.status = 400, .body = R"({"error":"invalid_grant","error_description":"expired"})"},
         "token request refused (HTTP 400): expired"},
        {{.status = 400, .body = R"({"error_description":5,"error":"e"})"},
         R"(token request refused (HTTP 400): {"error_description":5,"error":"e"})"},
        {{.status = 502, .body = html}, "token request refused (HTTP 502): " + html.substr(0, 200)},
        {{.status = 200, .body = R"({"refresh_token":"rt"})"}, "token reply: missing field `access_token`"},
        {{.status = 200, .body = R"({"access_token":"a","expires_in":3600.0})"}, "token reply: "},
        {{.status = 200, .body = R"({"access_token":"a","access_token":"b"})"}, "token reply: "},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server;
        server.route("POST", "/token", [&](const HttpRequest&) { return c.reply; });
        const auto got = runtime::block_on(token_request(server.url("/token"), {{"grant_type", "x"}}));
        ASSERT_FALSE(got.has_value()) << c.reply.body;
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }
    const auto clear = runtime::block_on(token_request("http://auth.example/token", {{"grant_type", "x"}}));
    ASSERT_FALSE(clear.has_value());
    EXPECT_TRUE(clear.error().starts_with("token request: ")) << clear.error();
}

}  // namespace
}  // namespace tavik::mcp_connector::oauth
