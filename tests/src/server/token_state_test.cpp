#include "server/token_state.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/identity_cache.hpp"
#include "server/token_store.hpp"
#include "auth_stand_in.hpp"
#include "manual_token_clock.hpp"
#include "utils/log.hpp"

namespace tavik::server {
namespace {

using namespace std::chrono_literals;
using test::AuthStandIn;

class TokenState : public ::testing::Test {
protected:
    void SetUp() override {
        token_store::set_credential_dir(nullptr);
        identity_cache::clear();
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url(), ""});
        ASSERT_TRUE(created);
        client_.emplace(std::move(*created));
        client_->set_token_clock(clock_);
    }
    void TearDown() override {
        client_->swap_proactive_refresh(std::nullopt);
        identity_cache::clear();
        std::error_code ignored;
        std::filesystem::remove(*token_store::sibling_path(token_store::kRefreshTokenFile), ignored);
    }
    // The settings file never keeps an API key, so a client is built with one.
    void set_api_key(std::string key) {
        auto created = TavikServerClient::create(ServerConfig{stand_in_.base_url(), std::move(key)});
        ASSERT_TRUE(created);
        client_.emplace(std::move(*created));
        client_->set_token_clock(clock_);
    }
    void hold_refresh_token(std::string token) { runtime::block_on(client_->set_refresh_token(std::move(token))); }

    AuthStandIn stand_in_;
    std::shared_ptr<test::ManualTokenClock> clock_ = std::make_shared<test::ManualTokenClock>();
    std::optional<TavikServerClient> client_;
};

TEST_F(TokenState, StalenessAndValidityFollowTheKnownExpiry) {
    client_->set_access_token("tok");
    EXPECT_FALSE(client_->access_token_is_stale()) << "no expiry known";
    EXPECT_EQ(client_->live_access_token(), "tok");

    const struct {
        std::int64_t expires_in;
        std::chrono::seconds later;
        bool stale;
        bool live;
    } cases[] = {
        {61, 0s, false, true},   // 61 s left
        {60, 0s, true, true},    // exactly 60 s left counts as stale
        {1, 0s, true, true},
        {10, 10s, true, false},  // at the expiry: no longer live
        {10, 11s, true, false},  // past it
    };
    for (const auto& c : cases) {
        client_->set_token_expiry(c.expires_in);
        clock_->advance(c.later);
        EXPECT_EQ(client_->access_token_is_stale(), c.stale) << c.expires_in << " +" << c.later.count();
        EXPECT_EQ(client_->live_access_token().has_value(), c.live) << c.expires_in << " +" << c.later.count();
        EXPECT_EQ(client_->access_token_snapshot(), "tok") << "the snapshot ignores the expiry";
    }
    for (std::int64_t cleared : {0, -5}) {
        client_->set_token_expiry(cleared);
        EXPECT_FALSE(client_->access_token_is_stale()) << cleared;
        EXPECT_EQ(client_->live_access_token(), "tok") << cleared;
    }
    client_->set_token_expiry(std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(client_->access_token_is_stale()) << "a lifetime past the clock's range is as good as none";
}

TEST_F(TokenState, WithoutTokensTheBearerIsTheApiKeyAndOnlyABlankOneIsRefused) {
    const struct {
        const char* key;
        bool user_bearer_ok;
    } cases[] = {{"api-key", true}, {" padded ", true}, {"", false}, {"   ", false}, {"\xE2\x80\x83", false}};
    for (const auto& c : cases) {
        set_api_key(c.key);
        EXPECT_EQ(runtime::block_on(client_->effective_bearer()), c.key);
        auto user = runtime::block_on(client_->user_bearer());
        ASSERT_EQ(user.has_value(), c.user_bearer_ok) << '"' << c.key << '"';
        if (user) {
            EXPECT_EQ(*user, c.key) << "returned untrimmed";
        } else {
            EXPECT_EQ(user.error().to_string(), "not authenticated (no active session)");
        }
    }
    EXPECT_TRUE(stand_in_.refreshes().empty());

    client_->set_access_token("user-token");
    EXPECT_EQ(runtime::block_on(client_->effective_bearer()), "user-token") << "a user token wins over the key";
}

TEST_F(TokenState, AFreshTokenIsReturnedWithoutAnyRequest) {
    hold_refresh_token("refresh-1");
    client_->set_access_token("fresh");
    client_->set_token_expiry(3600);
    EXPECT_EQ(runtime::block_on(client_->user_bearer()), "fresh");
    EXPECT_TRUE(stand_in_.refreshes().empty());
}

TEST_F(TokenState, AFreshTokenIsRefusedOnlyWhenBlank) {
    const struct {
        const char* token;
        bool ok;
    } cases[] = {
        {"fresh", true},
        {" padded ", true},
        {"\xC2\xA0" "after-a-no-break-space", true},  // starts with white space, then a token
        {"\xC3\xA9t\xC3\xA9", true},              // starts with a letter beyond ASCII
        {"\x7F", true},                            // a control character, not white space
        {"", false},
        {"\t \n", false},
        {"\xE2\x80\x83\xE3\x80\x80", false},      // em space, ideographic space
    };
    for (const auto& c : cases) {
        client_->set_access_token(c.token);
        client_->set_token_expiry(3600);
        auto user = runtime::block_on(client_->user_bearer());
        ASSERT_EQ(user.has_value(), c.ok) << '"' << c.token << '"';
        if (user) { EXPECT_EQ(*user, c.token) << "returned untrimmed"; }
    }
    EXPECT_TRUE(stand_in_.refreshes().empty());
}

TEST_F(TokenState, ARefusedRefreshIsTriedTwiceThenBacksOffAndTheExpiredTokenIsReturned) {
    set_api_key("api-key");
    hold_refresh_token("refresh-1");
    client_->set_access_token("expired");
    client_->set_token_expiry(5);
    clock_->advance(10s);
    stand_in_.script(std::vector<test::HttpReply>(4, AuthStandIn::reply(403, "nope")));

    log::Capture capture;
    EXPECT_EQ(runtime::block_on(client_->effective_bearer()), "expired") << "never the API key while a token is held";
    // The renewal's failure asks for 0 s, so the obtain step tries again;
    // 403 falls back to the cookie jar each time (empty here, still sent).
    EXPECT_EQ(stand_in_.refreshes().size(), 4u);
    EXPECT_EQ(stand_in_.refreshes()[0].authorization, "Bearer refresh-1");
    EXPECT_EQ(stand_in_.refreshes()[1].authorization, "") << "the cookie form carries no bearer";
    ASSERT_TRUE(client_->refresh_backoff());
    EXPECT_EQ(client_->refresh_backoff()->failures, 2u);
    std::vector<std::string> warnings;
    for (const auto& record : capture.records()) {
        if (record.level == log::Level::warn) warnings.push_back(record.message);
    }
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "auth refresh failed: unexpected status 403: nope; next attempt in 0s");
    EXPECT_EQ(warnings[1], "auth refresh (ensure access token) failed: unexpected status 403: nope; next attempt in 1s");

    // Within the next second nothing is asked.
    EXPECT_EQ(runtime::block_on(client_->effective_bearer()), "expired");
    EXPECT_EQ(stand_in_.refreshes().size(), 4u);
    clock_->advance(1s);
    stand_in_.script({AuthStandIn::reply(200, R"({"access_token":"renewed","expires_in":3600})")});
    EXPECT_EQ(runtime::block_on(client_->effective_bearer()), "renewed");
    EXPECT_FALSE(client_->refresh_backoff()) << "an installed grant clears the backoff";
}

TEST_F(TokenState, TwoStaleCallersShareOneRefresh) {
    hold_refresh_token("refresh-1");
    client_->set_access_token("old");
    client_->set_token_expiry(30);
    stand_in_.script({AuthStandIn::reply(200, R"({"access_token":"new","expires_in":3600})")}, 300ms);
    auto first = std::async(std::launch::async, [this] { return runtime::block_on(client_->effective_bearer()); });
    auto second = std::async(std::launch::async, [this] { return runtime::block_on(client_->effective_bearer()); });
    EXPECT_EQ(first.get(), "new");
    EXPECT_EQ(second.get(), "new");
    EXPECT_EQ(stand_in_.refreshes().size(), 1u);
}

TEST_F(TokenState, ShutdownAndASessionHeldOnlyInACookieSendNothing) {
    client_->set_access_token("expired");
    client_->set_token_expiry(5);
    clock_->advance(10s);
    EXPECT_EQ(runtime::block_on(client_->effective_bearer()), "expired") << "no refresh token held";

    hold_refresh_token("refresh-1");
    runtime::block_on(client_->begin_shutdown());
    EXPECT_EQ(client_->shutdown_state(), 2);
    EXPECT_EQ(runtime::block_on(client_->effective_bearer()), "expired");
    EXPECT_TRUE(stand_in_.refreshes().empty());
    runtime::block_on(client_->begin_shutdown());  // a second call changes nothing
    EXPECT_EQ(client_->shutdown_state(), 2);
}

TEST(TokenBackoff, DelaysDoubleFromTheSecondFailureAndStopAtThirtySeconds) {
    const std::int64_t expected[] = {0, 1, 2, 4, 8, 16, 30, 30, 30};
    for (std::uint32_t n = 1; n <= 9; ++n) EXPECT_EQ(backoff_delay(n).count(), expected[n - 1]) << n;
    EXPECT_EQ(backoff_delay(std::numeric_limits<std::uint32_t>::max()).count(), 30);

    const struct {
        std::int64_t expires_in;
        std::optional<std::int64_t> delay;
    } schedule[] = {{3600, 3540}, {120, 60}, {119, 60}, {91, 46}, {90, 45}, {1, 1}, {0, std::nullopt}, {-3, std::nullopt}};
    for (const auto& s : schedule) {
        auto delay = proactive_refresh_delay(s.expires_in);
        ASSERT_EQ(delay.has_value(), s.delay.has_value()) << s.expires_in;
        if (delay) {
            EXPECT_EQ(delay->count(), *s.delay) << s.expires_in;
        }
    }
}

TEST_F(TokenState, FailuresCountOnUntilAGrantAndOnlyTheSecondBlocks) {
    for (std::uint64_t expected : {0u, 1u, 2u, 4u, 8u}) {
        EXPECT_EQ(runtime::block_on(client_->note_refresh_failure()), expected);
        if (expected == 0) {
            EXPECT_FALSE(client_->refresh_backoff_active()) << "the first failure blocks nothing";
        }
    }
    EXPECT_TRUE(client_->refresh_backoff_active());
    clock_->advance(8s);
    EXPECT_FALSE(client_->refresh_backoff_active());
    EXPECT_EQ(runtime::block_on(client_->note_refresh_failure()), 16u);
    EXPECT_EQ(runtime::block_on(client_->note_refresh_failure()), 30u);
    EXPECT_EQ(runtime::block_on(client_->note_refresh_failure()), 30u);
    client_->clear_refresh_backoff();
    EXPECT_EQ(runtime::block_on(client_->note_refresh_failure()), 0u);
}

}  // namespace
}  // namespace tavik::server
