// The two refresh paths against a scripted /v0/auth/refresh, the grant's
// installation with its session guard, the proactive schedule on a manual
// clock, and the recovery after a 401.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../ipc/ipc_test_support.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/cookie_jar.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "server/types.hpp"
#include "auth_stand_in.hpp"
#include "manual_token_clock.hpp"
#include "support/file_text.hpp"
#include "utils/log.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AuthStandIn;
using test::grant_json;

types::AuthTokenResponse grant(std::string access, std::int64_t expires_in, std::string user_id,
                               std::optional<std::string> refresh = std::nullopt) {
    auto read = json::from_text<types::AuthTokenResponse>(grant_json(access, expires_in, user_id, refresh.value_or("")));
    return *read;
}

class TokenRefresh : public ::testing::Test {
protected:
    void SetUp() override {
        token_store::set_credential_dir(nullptr);
        token_path_ = *token_store::sibling_path(token_store::kRefreshTokenFile);
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "//", ""});
        ASSERT_TRUE(created);
        client_.emplace(std::move(*created));
        client_->set_token_clock(clock_);
        client_->attach_app_handle(&app_);
    }
    void TearDown() override {
        client_->swap_proactive_refresh(std::nullopt);
        identity_cache::clear();
        std::error_code ignored;
        fs::remove(token_path_, ignored);
    }
    void hold_refresh_token(std::string token) { runtime::block_on(client_->set_refresh_token_durable(std::move(token))); }
    // The proactive task registers its wait once it runs on the pool.
    std::vector<std::chrono::seconds> pending_after_settling(std::size_t expected_count) const {
        for (int i = 0; i < 200 && clock_->pending().size() != expected_count; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(20ms);
        return clock_->pending();
    }
    std::size_t expired_events() const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == "auth-session-expired" && e.payload.is_null();
        return n;
    }
    // The refresh cookie the server set on an earlier answer.
    void give_refresh_cookie(std::string value) {
        client_->cookie_jar()->store_set_cookie(stand_in_.base_url() + "/v0/auth/refresh",
                                                "refresh_token=" + value + "; Path=/v0/auth; HttpOnly");
    }

    AuthStandIn stand_in_;
    ipc::testing::FakeApp app_;
    std::shared_ptr<test::ManualTokenClock> clock_ = std::make_shared<test::ManualTokenClock>();
    std::optional<TavikServerClient> client_;
    fs::path token_path_;
};

TEST_F(TokenRefresh, LockedPathWithNothingToRefreshWithSendsNothing) {
    auto answer = runtime::block_on(client_->refresh_tokens("en"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ServerError::Kind::NotAuthenticated);
    EXPECT_TRUE(stand_in_.refreshes().empty());
}

TEST_F(TokenRefresh, LockedPathInstallsTheGrantAndRotatesTheStoredToken) {
    hold_refresh_token("refresh-1");
    stand_in_.script({AuthStandIn::reply(200, grant_json("access-1", 3600, "u-1", "refresh-2"))});
    auto answer = runtime::block_on(client_->refresh_tokens("de"));
    ASSERT_TRUE(answer) << answer.error().to_string();
    ASSERT_EQ(stand_in_.refreshes().size(), 1u) << "trailing slashes of the base URL never make //";
    EXPECT_EQ(stand_in_.refreshes()[0].authorization, "Bearer refresh-1");
    EXPECT_EQ(stand_in_.refreshes()[0].locale, "de");
    EXPECT_EQ(client_->access_token_snapshot(), "access-1");
    EXPECT_EQ(client_->refresh_token_snapshot(), "refresh-2");
    EXPECT_EQ(test::read_text(token_path_), "refresh-2") << "durable: written before the call returns";
    EXPECT_EQ(identity_cache::load()->user_id, "u-1");
    EXPECT_EQ(client_->auth_epoch(), 0u) << "a refresh stays in its session";
    EXPECT_EQ(pending_after_settling(1), std::vector<std::chrono::seconds>{3540s});
}

TEST_F(TokenRefresh, LockedPathFailuresByStatus) {
    const struct {
        int status;
        std::string body;
        ServerError::Kind kind;
        std::uint16_t bad_status;
    } cases[] = {
        {201, grant_json("a", 60, "u"), ServerError::Kind::BadStatus, 201},  // only exactly 200 succeeds
        {403, "forbidden", ServerError::Kind::BadStatus, 403},
        {500, "boom", ServerError::Kind::BadStatus, 500},
        {200, R"({"access_token":"a","expires_in":60})", ServerError::Kind::Network, 0},  // no user
    };
    for (const auto& c : cases) {
        hold_refresh_token("refresh-1");
        stand_in_.script({AuthStandIn::reply(c.status, c.body)});
        auto answer = runtime::block_on(client_->refresh_tokens("en"));
        ASSERT_FALSE(answer) << c.status;
        EXPECT_EQ(answer.error().kind, c.kind) << c.status;
        if (c.bad_status != 0) EXPECT_EQ(answer.error().status, c.bad_status);
        EXPECT_EQ(client_->refresh_token_snapshot(), "refresh-1") << "only a 401 clears the token";
        EXPECT_FALSE(client_->access_token_snapshot());
    }
    EXPECT_EQ(expired_events(), 0u);
}

TEST_F(TokenRefresh, ARefusedTokenFallsBackToTheCookieAndExpiresTheSessionWhenBothFail) {
    hold_refresh_token("refresh-1");
    give_refresh_cookie("cookie-1");
    stand_in_.script({AuthStandIn::reply(401), AuthStandIn::reply(401)});
    log::Capture capture;
    auto answer = runtime::block_on(client_->refresh_tokens("en"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ServerError::Kind::NotAuthenticated);
    const auto sent = stand_in_.refreshes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cookie, "") << "the bearer form never carries the refresh cookie";
    EXPECT_EQ(sent[1].authorization, "");
    EXPECT_EQ(sent[1].cookie, "refresh_token=cookie-1");
    EXPECT_FALSE(client_->refresh_token_snapshot());
    EXPECT_FALSE(fs::exists(token_path_)) << "the stored copy held the refused token";
    EXPECT_TRUE(client_->sent_refresh_cookies(stand_in_.base_url() + "/v0/auth/refresh").empty())
        << "the dead cookie is dropped";
    EXPECT_EQ(expired_events(), 1u);
}

TEST_F(TokenRefresh, ARefusedTokenRecoveredByTheCookieRaisesNothing) {
    for (bool rotates : {false, true}) {
        hold_refresh_token("refresh-1");
        give_refresh_cookie("cookie-1");
        stand_in_.script({AuthStandIn::reply(401),
                          AuthStandIn::reply(200, grant_json("access-c", 600, "u-1", rotates ? "refresh-2" : ""))});
        auto answer = runtime::block_on(client_->refresh_tokens("en"));
        ASSERT_TRUE(answer) << rotates;
        EXPECT_EQ(client_->access_token_snapshot(), "access-c");
        // The refused token goes unless the grant brought a new one.
        EXPECT_EQ(client_->refresh_token_snapshot(), rotates ? std::optional<std::string>("refresh-2") : std::nullopt);
    }
    EXPECT_EQ(expired_events(), 0u);
}

TEST_F(TokenRefresh, ATokenReplacedWhileTheRequestWasOutIsNotCleared) {
    hold_refresh_token("refresh-1");
    stand_in_.delay_refresh(300ms);
    stand_in_.script({AuthStandIn::reply(401)});
    auto refreshing = std::async(std::launch::async, [this] { return runtime::block_on(client_->refresh_tokens("en")); });
    std::this_thread::sleep_for(100ms);
    // A browser sign-in stores its token without the refresh lock.
    runtime::block_on(client_->set_refresh_token(std::string("signed-in")));
    EXPECT_FALSE(refreshing.get());
    EXPECT_EQ(client_->refresh_token_snapshot(), "signed-in");
    EXPECT_EQ(expired_events(), 0u);
}

TEST_F(TokenRefresh, AGrantOfASupersededSessionIsDropped) {
    const std::uint64_t before = client_->auth_epoch();
    client_->bump_auth_epoch();  // a logout landed while the grant was requested
    log::Capture capture;
    {
        auto guard = runtime::block_on(client_->lock_token_refresh());
        runtime::block_on(client_->apply_token_locked(grant("late", 3600, "u-1", "refresh-late"), before, false));
    }
    EXPECT_FALSE(client_->access_token_snapshot());
    EXPECT_FALSE(client_->refresh_token_snapshot());
    EXPECT_FALSE(identity_cache::load());
    EXPECT_TRUE(pending_after_settling(0).empty()) << "nothing scheduled";
    bool logged = false;
    for (const auto& r : capture.records()) logged |= r.message == "auth: ignoring token from a superseded epoch (logout raced refresh)";
    EXPECT_TRUE(logged);

    // A new sign-in moves the session on; a grant after shutdown is refused.
    runtime::block_on(client_->apply_token_locked(grant("mine", 90, "u-1"), client_->auth_epoch(), false));
    EXPECT_EQ(client_->auth_epoch(), before + 2);
    EXPECT_EQ(client_->access_token_snapshot(), "mine");
    runtime::block_on(client_->begin_shutdown());
    runtime::block_on(client_->apply_token_locked(grant("after", 90, "u-1"), client_->auth_epoch(), true));
    EXPECT_EQ(client_->access_token_snapshot(), "mine");
}

TEST_F(TokenRefresh, EachGrantReplacesTheOneScheduledRefresh) {
    runtime::block_on(client_->apply_token_locked(grant("a", 3600, "u-1"), 0, true));
    runtime::block_on(client_->apply_token_locked(grant("b", 90, "u-1"), 0, true));
    EXPECT_EQ(pending_after_settling(1), std::vector<std::chrono::seconds>{45s}) << "the first task was cancelled";
    runtime::block_on(client_->apply_token_locked(grant("c", 0, "u-1"), 0, true));
    EXPECT_TRUE(pending_after_settling(0).empty()) << "no lifetime: none scheduled, the earlier one cancelled";
    EXPECT_FALSE(client_->has_proactive_refresh());
}

TEST_F(TokenRefresh, TheProactiveRefreshRunsWhenDueAndNotAfterLogout) {
    hold_refresh_token("refresh-1");
    runtime::block_on(client_->apply_token_locked(grant("a", 91, "u-1"), 0, true));
    ASSERT_EQ(pending_after_settling(1), std::vector<std::chrono::seconds>{46s});
    stand_in_.script({AuthStandIn::reply(200, grant_json("b", 3600, "u-1"))});
    clock_->advance(45s);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stand_in_.refreshes().empty()) << "46 s for a 91 s lifetime";
    clock_->advance(1s);
    for (int i = 0; i < 100 && client_->access_token_snapshot() != "b"; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(client_->access_token_snapshot(), "b");
    EXPECT_EQ(stand_in_.refreshes().size(), 1u);
    EXPECT_EQ(pending_after_settling(1), std::vector<std::chrono::seconds>{3540s}) << "the new grant scheduled the next";

    client_->bump_auth_epoch();  // logout while the task sleeps
    clock_->advance(3540s);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(stand_in_.refreshes().size(), 1u);
}

TEST_F(TokenRefresh, BearerPathReadsTheLooseAnswerAndMovesTheSessionWhenItNamesNoUser) {
    const struct {
        int status;
        std::string body;
        bool ok;
        std::uint64_t epoch_step;
    } cases[] = {
        {200, R"({"access_token":"a1"})", true, 1},
        {201, R"({"access_token":"a2","expires_in":null,"user":null})", true, 1},  // any 2xx
        {200, R"({"access_token":"a3","expires_in":600,"user":)" + test::user_json("u-9") + "}", true, 0},
        {200, R"({"expires_in":600})", false, 0},  // no access token: nothing changes
        {500, "boom", false, 0},
    };
    for (const auto& c : cases) {
        hold_refresh_token("refresh-1");
        const auto before_requests = stand_in_.refreshes().size();
        const auto before_epoch = client_->auth_epoch();
        const auto before_token = client_->access_token_snapshot();
        stand_in_.script({AuthStandIn::reply(c.status, c.body)});
        auto guard = runtime::block_on(client_->lock_token_refresh());
        auto answer = runtime::block_on(client_->refresh_with_token("refresh-1"));
        guard.release();
        EXPECT_EQ(answer.has_value(), c.ok) << c.body;
        EXPECT_EQ(client_->auth_epoch() - before_epoch, c.epoch_step) << c.body;
        EXPECT_EQ(stand_in_.refreshes().size() - before_requests, 1u) << "no cookie attempt: " << c.body;
        if (!c.ok) EXPECT_EQ(client_->access_token_snapshot(), before_token) << c.body;
        if (c.status == 500) EXPECT_EQ(answer.error().status, 500);
    }
    EXPECT_EQ(identity_cache::load()->user_id, "u-9");
    EXPECT_TRUE(pending_after_settling(0).empty()) << "the bearer path schedules nothing";
}

TEST_F(TokenRefresh, RecoveryUsesANewerTokenWithoutARequestOrRefreshesOnce) {
    client_->set_access_token("newer");
    EXPECT_TRUE(runtime::block_on(client_->recover_auth_for_retry("en", std::string("failed"))));
    EXPECT_TRUE(stand_in_.refreshes().empty());

    // The same token failed: refresh, here through the cookie alone.
    give_refresh_cookie("cookie-1");
    stand_in_.script({AuthStandIn::reply(200, grant_json("fresh", 600, "u-1"))});
    EXPECT_TRUE(runtime::block_on(client_->recover_auth_for_retry("en", std::string("newer"))));
    ASSERT_EQ(stand_in_.refreshes().size(), 1u);
    EXPECT_EQ(stand_in_.refreshes()[0].cookie, "refresh_token=cookie-1");
    EXPECT_EQ(client_->access_token_snapshot(), "fresh");

    client_->set_access_token(std::nullopt);
    EXPECT_TRUE(runtime::block_on(client_->recover_auth_for_retry("en", std::nullopt)));
    EXPECT_EQ(stand_in_.refreshes().size(), 2u);
}

}  // namespace
}  // namespace tavik::server
