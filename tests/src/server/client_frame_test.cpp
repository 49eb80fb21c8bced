#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::server {
namespace {

using test::HttpReply;
using test::json_reply;

// An operation in the frame's form: one GET of /v0/preferences with the
// user bearer; 401 NotAuthenticated, 200 the body, anything else BadStatus.
runtime::Task<std::expected<std::string, ServerError>> read_preferences_once(const TavikServerClient& client) {
    std::string method = "GET";
    std::string path = "/v0/preferences";
    auto request = co_await client.user_request(std::move(method), std::move(path));
    if (!request) co_return std::unexpected(std::move(request.error()));
    auto answer = co_await client.send(std::move(*request));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (answer->status == 401) co_return std::unexpected(ServerError::not_authenticated());
    if (answer->status != 200) co_return std::unexpected(bad_status(*answer));
    co_return std::move(answer->body);
}

std::expected<std::string, ServerError> read_preferences(const TavikServerClient& client) {
    const TavikServerClient* self = &client;
    auto once = [self]() { return read_preferences_once(*self); };
    return runtime::block_on(client.with_auth_retry(std::move(once)));
}

class RequestFrame : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        client_ = std::make_unique<TavikServerClient>(std::move(*created));
        stand_in_.add_account("token-1", "acct-a");
        client_->set_access_token("token-1");
    }
    std::size_t sent() const { return stand_in_.recorded("GET", "/v0/preferences").size(); }

    test::ProductServerStandIn stand_in_;
    std::unique_ptr<TavikServerClient> client_;
};

TEST_F(RequestFrame, TrailingSlashesOfTheBaseUrlMakeNoDifference) {
    for (const std::string suffix : {"", "/", "///"}) {
        stand_in_.clear_requests();
        // Settings are swapped in memory only: update_config writes the file.
        ASSERT_TRUE(runtime::block_on(client_->update_config(ServerConfig{stand_in_.base_url() + suffix, ""})));
        ASSERT_TRUE(read_preferences(*client_)) << suffix;
        const auto requests = stand_in_.recorded();
        ASSERT_EQ(requests.size(), 1u) << suffix;
        EXPECT_EQ(requests[0].path, "/v0/preferences") << suffix;
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
        EXPECT_EQ(requests[0].header("x-tavik-client"), "desktop");
    }
}

TEST_F(RequestFrame, A401IsRecoveredOnceAndTheAttemptRunsExactlyOnceMore) {
    // Another task renews the token while the first attempt is refused.
    stand_in_.add_account("token-2", "acct-a");
    stand_in_.script("GET", "/v0/preferences", {json_reply(401, {{"detail", "expired"}})});
    stand_in_.on_request([this](const test::HttpRequest& request) {
        if (request.header("Authorization") == "Bearer token-1") client_->set_access_token("token-2");
    });
    auto answer = read_preferences(*client_);
    ASSERT_TRUE(answer) << answer.error().to_string();
    ASSERT_EQ(sent(), 2u);
    EXPECT_EQ(stand_in_.recorded()[1].header("Authorization"), "Bearer token-2");

    // A second 401 reaches the caller; there is never a third attempt.
    stand_in_.clear_requests();
    client_->set_access_token("token-1");
    stand_in_.script("GET", "/v0/preferences", {json_reply(401, {}), json_reply(401, {})});
    auto refused = read_preferences(*client_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ServerError::not_authenticated());
    EXPECT_EQ(sent(), 2u);
    stand_in_.on_request(nullptr);
}

TEST_F(RequestFrame, OtherStatusesAndAFailedRecoveryEndTheCall) {
    const struct {
        int status;
        ServerError expected;
    } cases[] = {
        {403, ServerError::bad_status(403, R"({"detail":"no"})")},
        {500, ServerError::bad_status(500, R"({"detail":"no"})")},
    };
    for (const auto& c : cases) {
        stand_in_.clear_requests();
        stand_in_.script("GET", "/v0/preferences", {json_reply(c.status, {{"detail", "no"}})});
        auto answer = read_preferences(*client_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.expected);
        EXPECT_EQ(sent(), 1u) << c.status << " is never recovered";
    }
    // A 401 nobody can recover from: the recovery's error, one request.
    stand_in_.clear_requests();
    stand_in_.script("GET", "/v0/preferences", {json_reply(401, {})});
    auto unrecovered = read_preferences(*client_);
    ASSERT_FALSE(unrecovered);
    EXPECT_EQ(unrecovered.error().kind, ServerError::Kind::NotAuthenticated);
    EXPECT_EQ(sent(), 1u);
}

TEST_F(RequestFrame, WithoutATokenNothingIsSent) {
    client_->set_access_token(std::nullopt);
    stand_in_.clear_requests();
    auto answer = read_preferences(*client_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), ServerError::not_authenticated());
    EXPECT_TRUE(stand_in_.recorded().empty());
    client_->set_access_token("   ");
    EXPECT_FALSE(read_preferences(*client_)) << "a blank bearer is no bearer";
    EXPECT_TRUE(stand_in_.recorded().empty());
}

TEST_F(RequestFrame, TheJarsCookiesAndTheBearerNeverFollowARedirectToAnotherOrigin) {
    test::ProductServerStandIn other;  // same host, another port: another origin
    stand_in_.script("GET", "/v0/preferences",
                     {test::with_set_cookie(json_reply(200, {}), "session=s1; Path=/; HttpOnly"),
                      HttpReply::redirect(other.url("/v0/preferences?from=a"))});
    other.script("GET", "/v0/preferences", {json_reply(200, {{"preferences", nlohmann::json::object()}})});
    ASSERT_TRUE(read_preferences(*client_));
    auto moved = read_preferences(*client_);
    ASSERT_TRUE(moved) << moved.error().to_string();
    const auto here = stand_in_.recorded("GET", "/v0/preferences");
    ASSERT_EQ(here.size(), 2u);
    EXPECT_EQ(here[1].header("Cookie"), "session=s1") << "the jar answers its own origin";
    const auto there = other.recorded();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].query, "from=a");
    EXPECT_EQ(there[0].header("Authorization"), "");
    EXPECT_EQ(there[0].header("Cookie"), "");
}

TEST_F(RequestFrame, ARequestWithoutItsOwnLimitStopsAfterFiveSeconds) {
    stand_in_.script("GET", "/v0/preferences",
                     {test::delayed(json_reply(200, {}), std::chrono::milliseconds(5400))});
    const auto started = std::chrono::steady_clock::now();
    auto answer = read_preferences(*client_);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ServerError::Kind::Network) << answer.error().to_string();
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_EQ(sent(), 1u) << "a time-out is never retried";
}

}  // namespace
}  // namespace tavik::server
