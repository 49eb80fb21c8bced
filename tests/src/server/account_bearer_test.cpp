// Account bearers: captured once per token, current while account, server
// and session stay, and refused once any of them moved on.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "auth_stand_in.hpp"
#include "support/file_text.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AuthStandIn;

class AccountBearers : public ::testing::Test {
protected:
    void SetUp() override {
        token_store::set_credential_dir(nullptr);
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "///", ""});
        ASSERT_TRUE(created);
        client_.emplace(std::move(*created));
        stand_in_.add_account("tok-a", "u-a");
        stand_in_.add_account("tok-a2", "u-a");
        client_->set_access_token("tok-a");
    }
    void TearDown() override { identity_cache::clear(); }
    AccountBearer capture() {
        auto bearer = runtime::block_on(client_->capture_account_bearer("en"));
        EXPECT_TRUE(bearer) << bearer.error().to_string();
        return bearer.value_or(AccountBearer{});
    }
    bool current(const AccountBearer& bearer) { return runtime::block_on(client_->account_bearer_is_current(bearer)); }

    AuthStandIn stand_in_;
    std::optional<TavikServerClient> client_;
};

TEST_F(AccountBearers, ASecondCaptureIsAnsweredFromMemory) {
    const AccountBearer first = capture();
    EXPECT_EQ(first, (AccountBearer{"u-a", "tok-a", stand_in_.base_url(), 0})) << "the base loses its trailing slashes";
    const AccountBearer second = capture();
    EXPECT_EQ(second, first);
    EXPECT_EQ(stand_in_.me_requests(), 1u);
    EXPECT_EQ(identity_cache::load()->user_id, "u-a");

    // A refreshed token in the same session: still current, fetched once more.
    client_->set_access_token("tok-a2");
    EXPECT_TRUE(current(first));
    EXPECT_EQ(capture().access_token, "tok-a2");
    EXPECT_EQ(stand_in_.me_requests(), 2u);

    // Only trailing slashes changed: still current; another server: not.
    ASSERT_TRUE(runtime::block_on(client_->update_config(ServerConfig{stand_in_.base_url(), ""})));
    EXPECT_TRUE(current(first));
    ASSERT_TRUE(runtime::block_on(client_->update_config(ServerConfig{"https://other.example.test", ""})));
    EXPECT_FALSE(current(first));
}

TEST_F(AccountBearers, LogoutEndsEveryEarlierBearer) {
    const AccountBearer bearer = capture();
    // Logout: generation moves on, tokens and identity go.
    client_->bump_auth_epoch();
    client_->set_access_token(std::nullopt);
    identity_cache::clear();
    EXPECT_FALSE(current(bearer));
    auto again = runtime::block_on(client_->capture_account_bearer("en"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ServerError::Kind::NotAuthenticated);

    // The same user signing in again does not revive it.
    client_->set_access_token("tok-a");
    EXPECT_TRUE(capture().epoch == bearer.epoch + 1);
    EXPECT_FALSE(current(bearer));
}

TEST_F(AccountBearers, TheFetchAnswersByStatus) {
    const struct {
        int status;
        std::string body;
        ServerError::Kind kind;
    } cases[] = {
        {204, "", ServerError::Kind::BadStatus},
        {403, "no", ServerError::Kind::BadStatus},
        {401, "", ServerError::Kind::NotAuthenticated},
        {200, R"({"user_id":"u-a"})", ServerError::Kind::Network},  // not a user record
    };
    for (const auto& c : cases) {
        stand_in_.override_me(AuthStandIn::reply(c.status, c.body));
        auto bearer = runtime::block_on(client_->capture_account_bearer("en"));
        ASSERT_FALSE(bearer) << c.status;
        EXPECT_EQ(bearer.error().kind, c.kind) << c.status;
    }
}

TEST_F(AccountBearers, ASignOutDuringTheFetchFailsTheCaptureAndWritesNothing) {
    const fs::path identity = *token_store::sibling_path(identity_cache::kIdentityFile);
    stand_in_.http().route("GET", "/v0/auth/me", [this](const test::HttpRequest&) {
        client_->bump_auth_epoch();  // the logout lands while the answer is on its way
        test::HttpReply reply;
        reply.body = test::user_json("u-a");
        return reply;
    });
    auto bearer = runtime::block_on(client_->capture_account_bearer("en"));
    ASSERT_FALSE(bearer);
    EXPECT_EQ(bearer.error().to_string(), "authenticated account changed during request");
    EXPECT_FALSE(fs::exists(identity));
    EXPECT_FALSE(identity_cache::load());
}

TEST_F(AccountBearers, SteeringKeepsTheOwnersAccountAndSession) {
    const AccountBearer owner = capture();
    client_->set_access_token("tok-a2");  // a refresh in between
    auto steering = runtime::block_on(client_->steering_account_bearer(owner, "en"));
    ASSERT_TRUE(steering);
    EXPECT_EQ(steering->access_token, "tok-a2");
    EXPECT_EQ(steering->user_id, owner.user_id);
    EXPECT_EQ(steering->base_url, owner.base_url);
    EXPECT_EQ(steering->epoch, owner.epoch);

    // Signed out and in again as the same user: another session.
    client_->bump_auth_epoch();
    auto refused = runtime::block_on(client_->steering_account_bearer(owner, "en"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ServerError::Kind::AuthSessionChanged);
}

}  // namespace
}  // namespace tavik::server
