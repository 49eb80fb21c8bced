// The product-server stand-in keeps to the contract the client relies on:
// these cases pin the routes other tests build on.

#include "support/product_server/stand_in.hpp"

#include <gtest/gtest.h>

#include <httplib.h>

namespace tavik::test {
namespace {

struct Answer {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::optional<std::string> header(const std::string& name) const {
        auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

// One request by another HTTP client, which follows no redirect.
Answer send(const std::string& method, const ProductServerStandIn& stand_in, const std::string& path,
            const std::string& bearer = {}, std::optional<std::string> body = std::nullopt,
            httplib::Headers headers = {}) {
    httplib::Client client(stand_in.base_url());
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    httplib::Result result = method == "GET" ? client.Get(path, headers)
                                             : client.Post(path, headers, body.value_or(""), "application/json");
    EXPECT_TRUE(result) << method << " " << path;
    if (!result) return {};
    return Answer{result->status, result->body, result->headers};
}

TEST(ProductServerStandIn, RefreshRotatesTheTokenByBearerOrCookie) {
    ProductServerStandIn stand_in;
    const StandInGrant first = stand_in.issue_grant("acct-a");
    auto rotated = send("POST", stand_in, "/v0/auth/refresh", first.refresh_token);
    ASSERT_EQ(rotated.status, 200);
    const auto grant = nlohmann::json::parse(rotated.body);
    EXPECT_EQ(grant["user"]["user_id"], "acct-a");
    EXPECT_NE(grant["refresh_token"], first.refresh_token);
    EXPECT_EQ(send("POST", stand_in, "/v0/auth/refresh", first.refresh_token).status, 401) << "used up";
    EXPECT_EQ(send("GET", stand_in, "/v0/auth/me", grant["access_token"].get<std::string>()).status, 200);

    // The cookie form answers a new cookie as well.
    const std::string cookie = "refresh_token=" + grant["refresh_token"].get<std::string>();
    auto by_cookie = send("POST", stand_in, "/v0/auth/refresh", "", std::nullopt, {{"Cookie", cookie}});
    ASSERT_EQ(by_cookie.status, 200);
    EXPECT_EQ(by_cookie.header("Set-Cookie").value_or("").rfind("refresh_token=refresh-acct-a-", 0), 0u);
    EXPECT_EQ(send("POST", stand_in, "/v0/auth/refresh").status, 401) << "neither";
}

TEST(ProductServerStandIn, OneTimeCodeAndBrowserSignIn) {
    ProductServerStandIn stand_in;
    stand_in.add_email_account("ed@example.test", "acct-ed");
    const std::string body = R"({"email":"ed@example.test","code":")" + stand_in.otp_code() + "\"}";
    EXPECT_EQ(send("POST", stand_in, "/v0/auth/otp/request", "", R"({"email":"ed@example.test"})").status, 200);
    auto verified = send("POST", stand_in, "/v0/auth/otp/verify", "", body);
    ASSERT_EQ(verified.status, 200);
    EXPECT_EQ(nlohmann::json::parse(verified.body)["user"]["email"], "ed@example.test");
    EXPECT_EQ(send("POST", stand_in, "/v0/auth/otp/verify", "", R"({"email":"ed@example.test","code":"0"})")
                  .status,
              401);

    stand_in.set_browser_sign_in("acct-b");
    auto google = send("GET", stand_in, "/v0/auth/google?redirect=http%3A%2F%2Flocalhost%3A5%2Foauth-callback&locale=en");
    ASSERT_EQ(google.status, 302);
    const std::string location = google.header("Location").value_or("");
    EXPECT_EQ(location.rfind("http://localhost:5/oauth-callback#access_token=access-acct-b-", 0), 0u) << location;
    EXPECT_NE(location.find("&refresh_token=refresh-acct-b-"), std::string::npos) << location;
    stand_in.set_browser_sign_in("acct-b", "access_denied");
    auto denied = send("GET", stand_in, "/v0/auth/google?redirect=http%3A%2F%2F127.0.0.1%3A5%2Fcb");
    EXPECT_EQ(denied.header("Location").value_or(""), "http://127.0.0.1:5/cb?auth_error=access_denied");
    EXPECT_EQ(send("GET", stand_in, "/v0/auth/google?redirect=http%3A%2F%2Fevil.example%2F").status, 400);
}

TEST(ProductServerStandIn, ScriptsReplaceAnswersAndEveryRequestIsRecorded) {
    ProductServerStandIn stand_in;
    stand_in.add_account("tok", "acct-a");
    // A served replacement keeps the route's effects; a script does not.
    stand_in.replace_next_reply("POST", "/v0/projects", json_reply(503, {}));
    EXPECT_EQ(send("POST", stand_in, "/v0/projects", "tok", R"({"project_id":"p1","name":"One"})").status, 503);
    EXPECT_TRUE(stand_in.project("p1"));
    stand_in.script("GET", "/v0/projects/{}", {json_reply(500, {}), json_reply(418, {})});
    EXPECT_EQ(send("GET", stand_in, "/v0/projects/p1", "tok").status, 500);
    EXPECT_EQ(send("GET", stand_in, "/v0/projects/p1", "tok").status, 418);
    EXPECT_EQ(stand_in.scripted_left(), 0u);
    EXPECT_EQ(send("GET", stand_in, "/v0/projects/p1", "tok").status, 200);
    EXPECT_EQ(send("GET", stand_in, "/v0/projects/p1").status, 401);
    // A test's route replaces the stand-in's own.
    stand_in.add_route("GET", "/v0/auth/me", [](const HttpRequest&) { return json_reply(299, {}); });
    EXPECT_EQ(send("GET", stand_in, "/v0/auth/me?x=1", "tok").status, 299);

    const auto all = stand_in.requests();
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.front(), "POST /v0/projects");
    EXPECT_EQ(all.back(), "GET /v0/auth/me");
    const auto me = stand_in.recorded("GET", "/v0/auth/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].query, "x=1");
    EXPECT_EQ(me[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(stand_in.recorded()[0].body, R"({"project_id":"p1","name":"One"})");
    EXPECT_EQ(send("GET", stand_in, "/v0/not-a-route").status, 404);
    EXPECT_EQ(stand_in.requests().size(), 6u) << "unknown paths are not recorded";
}

}  // namespace
}  // namespace tavik::test
