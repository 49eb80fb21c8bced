#include "dreamina_mcp/dreamina_account.hpp"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dreamina_mcp/dreamina_state.hpp"
#include "runtime/runtime.hpp"
#include "support/build_paths.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::dreamina {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::write_text;

json challenge_reply(json challenge) { return json{{"distribution", "global"}, {"challenge", std::move(challenge)}}; }

const json kChallenge = {{"verificationUri", std::string(kSignInOrigin) + "/device"},
                         {"userCode", "ABCD"},
                         {"deviceCode", "dev-1"}};

TEST(DreaminaLoginChallenge, ReadsTheChallengeAndKeepsToTheSignInSite) {
    auto got = login_challenge(challenge_reply(kChallenge));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->to_json(), json({{"expires_at", ""}, {"poll_interval", 2},
                                    {"user_code", "ABCD"}, {"verification_uri", std::string(kSignInOrigin) + "/device"}}));
    EXPECT_EQ(got->device_code, "dev-1");

    auto with = [](json changes) {
        json challenge = kChallenge;
        challenge.update(changes);
        return login_challenge(challenge_reply(challenge));
    };
    const std::string site = std::string(kSignInOrigin);
    EXPECT_EQ(with({{"verificationUriComplete", site + "/device?code=ABCD"}})->verification_uri, site + "/device?code=ABCD");
    EXPECT_EQ(with({{"verificationUriComplete", ""}})->verification_uri, site + "/device");
    EXPECT_EQ(with({{"verificationUriComplete", site + "/"}})->verification_uri, site + "/");
    EXPECT_EQ(with({{"expiresAt", "2027-01-01T00:10:00Z"}, {"pollSeconds", 0}})->to_json()["expires_at"], "2027-01-01T00:10:00Z");
    EXPECT_EQ(with({{"pollSeconds", 0}})->poll_interval, 0u);
    EXPECT_EQ(with({{"pollSeconds", 2.5}})->poll_interval, 2u);
    EXPECT_EQ(with({{"pollSeconds", -1}})->poll_interval, 2u);

    struct Refused { json reply; std::string message; };
    const std::string odd = "Dreamina returned an unexpected sign-in website";
    json missing_code = kChallenge;
    missing_code.erase("deviceCode");
    const Refused refused[] = {
        {json{{"distribution", "cn"}, {"challenge", kChallenge}}, "Dreamina returned a non-global sign-in flow"},
        {json{{"distribution", "global"}}, "Dreamina did not return a sign-in link"},
        {challenge_reply(missing_code), "Dreamina did not return deviceCode"},
        {challenge_reply(json{{"verificationUri", " "}}), "Dreamina did not return verificationUri"},
        {challenge_reply(json{{"verificationUri", "https://elsewhere.example/device"}, {"userCode", "A"}, {"deviceCode", "d"}}), odd},
        {challenge_reply(json{{"verificationUri", site + ".evil.example/"}, {"userCode", "A"}, {"deviceCode", "d"}}), odd},
        {challenge_reply(json{{"verificationUri", site}, {"userCode", "A"}, {"deviceCode", "d"}}), odd},
        {challenge_reply(json{{"verificationUri", site + "/"}, {"verificationUriComplete", "http://x/"}, {"userCode", "A"}, {"deviceCode", "d"}}), odd},
    };
    for (const auto& r : refused) {
        const auto outcome = login_challenge(r.reply);
        ASSERT_FALSE(outcome) << r.reply.dump();
        EXPECT_EQ(outcome.error(), r.message);
    }
}

class DreaminaAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fixtures_);
        forget_account(*runtime());
    }
    void TearDown() override { forget_account(*runtime()); }
    void answer(const std::string& name, const json& data) {
        write_text(fixtures_ / (name + ".stdout"), json{{"ok", true}, {"data", data}}.dump());
    }
    void fail(const std::string& name, const std::string& code, const std::string& message) {
        write_text(fixtures_ / (name + ".stdout"), json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}}.dump());
    }
    std::string poll() {
        auto got = runtime::block_on(login_poll());
        return got ? (*got)["state"].get<std::string>() : "error: " + got.error();
    }

    test::ScratchDir scratch_{"dreamina-account"};
    fs::path fixtures_ = scratch_.path() / "fixtures";
    test::ScopedEnv tool_{"TAVIK_DREAMINA_CLI",
                          (fs::path(TAVIK_TEST_DATA_DIR) / ".." / "support" / "dreamina" / "dreamina-canvas").string()};
    test::ScopedEnv fixtures_env_{"DREAMINA_FAKE_FIXTURES", fixtures_.string()};
    test::ScopedEnv state_env_{"TAVIK_DREAMINA_STATE_DIR", (scratch_.path() / "state").string()};
};

TEST_F(DreaminaAccountTest, StatusNeedsAGlobalSignedInAccount) {
    answer("status", {{"distribution", "cn"}, {"loggedIn", true}});
    EXPECT_EQ(runtime::block_on(account_status()).error(), "Set up the global Dreamina Canvas CLI");
    answer("status", {{"distribution", "global"}, {"loggedIn", "yes"}});
    EXPECT_EQ(runtime::block_on(account_status()).error(), "Dreamina is not connected");
    answer("status", {{"distribution", "global"}, {"loggedIn", true}});
    answer("account", {{"isVip", true}});
    EXPECT_EQ(*runtime::block_on(account_status()),
              json({{"account", "Dreamina account"}, {"is_vip", true}, {"plan", nullptr}}));
    answer("account", {{"userId", 12345}, {"vipLevel", "pro"}});
    EXPECT_EQ(*runtime::block_on(account_status()), json({{"account", "12345"}, {"is_vip", nullptr}, {"plan", "pro"}}));
}

TEST_F(DreaminaAccountTest, SignInWaitsOnTheDeviceCodeUntilItEnds) {
    EXPECT_EQ(poll(), "error: Dreamina sign-in was not started");
    answer("version", {{"distribution", "global"}});
    answer("login", challenge_reply(kChallenge));
    auto started = runtime::block_on(login_start());
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(started->contains("device_code"));
    EXPECT_THAT(read_text(fixtures_ / "calls.log"), ::testing::HasSubstr(R"("auth", "login", "--force"])"));

    fail("wait", "cli.login_wait_timeout", "still waiting");
    EXPECT_EQ(poll(), "pending");
    EXPECT_THAT(read_text(fixtures_ / "calls.log"), ::testing::HasSubstr(R"("auth", "wait", "--device-code=dev-1", "--timeout=1s"])"));
    answer("wait", json::object());
    EXPECT_EQ(poll(), "pending");
    fail("wait", "cli.other", "boom");
    EXPECT_EQ(poll(), "error: cli.other: boom");

    runtime()->canvas_id = "kept-until-connected";
    fail("wait", "cli.login", "The code has EXPIRED");
    EXPECT_EQ(poll(), "expired");
    EXPECT_EQ(runtime()->canvas_id, "kept-until-connected");
    EXPECT_EQ(poll(), "error: Dreamina sign-in was not started");

    ASSERT_TRUE(runtime::block_on(login_start()));
    answer("wait", {{"state", {{"loggedIn", true}}}});
    EXPECT_EQ(poll(), "connected");
    EXPECT_EQ(runtime()->canvas_id, std::nullopt);
    EXPECT_EQ(poll(), "error: Dreamina sign-in was not started");
}

TEST_F(DreaminaAccountTest, ARefusedSignOutForgetsNothing) {
    runtime()->canvas_id = "c-1";
    fail("logout", "cli.auth", "cannot");
    EXPECT_EQ(runtime::block_on(logout()).error(), "cli.auth: cannot");
    EXPECT_EQ(runtime()->canvas_id, "c-1");
    answer("logout", json::object());
    EXPECT_EQ(*runtime::block_on(logout()), json({{"ok", true}}));
    EXPECT_EQ(runtime()->canvas_id, std::nullopt);
}

TEST_F(DreaminaAccountTest, ALoginFromAnotherRegionStopsAtTheVersion) {
    answer("version", {{"distribution", "cn"}});
    answer("login", challenge_reply(kChallenge));
    EXPECT_EQ(runtime::block_on(login_start()).error(),
              "This Dreamina CLI is for another region. Set up the global Dreamina Canvas CLI.");
    EXPECT_THAT(read_text(fixtures_ / "calls.log"), ::testing::Not(::testing::HasSubstr("login")));
    EXPECT_EQ(runtime()->pending_device_code, std::nullopt);
}

}  // namespace
}  // namespace tavik::dreamina
