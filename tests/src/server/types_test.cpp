// The account records as the server sends them and as the system writes
// them: what is required, what defaults, what is left out.

#include "server/types.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/json/value.hpp"

namespace tavik::server::types {
namespace {

const std::string kRequired =
    R"("user_id":"u","email":"e@x.test","name":"N","avatar_url":"","profession":"p","profile_complete":false,"created_at":"2026-01-01")";

TEST(AccountTypes, UserResponseReadsDefaultsAndWritesEveryKeyButAnAbsentProfileMissing) {
    auto user = json::from_text<UserResponse>("{" + kRequired + R"(,"country_code":null,"profile_missing":null,"new_key":[1]} )");
    ASSERT_TRUE(user) << user.error().to_string();
    EXPECT_EQ(user->industry, "");
    EXPECT_FALSE(user->country_code);
    EXPECT_EQ(*json::to_text(*user),
              "{" + kRequired +
                  R"(,"country_code":null,"region":null,"industry":"","major":"","goal":"","team_size":"","age_range":"","gender":"","enrichment_dismissed_until":null})");
    user->profile_missing = std::vector<std::string>{"goal"};
    EXPECT_NE(json::to_text(*user)->find(R"("profile_missing":["goal"])"), std::string::npos);

    const struct {
        std::string text;
        std::string error_part;
    } refused[] = {
        {R"({"user_id":"u","email":"e","name":"N","avatar_url":"","profession":"p","profile_complete":true})",
         "missing field `created_at`"},
        {"{" + kRequired + R"(,"email":null})", "duplicate field `email`"},
        {R"({"user_id":"u","email":null,"name":"N","avatar_url":"","profession":"p","profile_complete":true,"created_at":""})",
         "invalid type: null"},
        {"{" + kRequired + R"(,"industry":null})", "invalid type: null"},
        {"{" + kRequired + "} x", "trailing characters"},
    };
    for (const auto& r : refused) {
        auto read = json::from_text<UserResponse>(r.text);
        ASSERT_FALSE(read) << r.text;
        EXPECT_NE(read.error().to_string().find(r.error_part), std::string::npos) << read.error().to_string();
    }
}

TEST(AccountTypes, GrantsRequireTheirUserAndRefreshAnswersOnlyTheToken) {
    auto grant = json::from_text<AuthTokenResponse>(R"({"access_token":"a","expires_in":60,"user":{)" + kRequired + "}}");
    ASSERT_TRUE(grant);
    EXPECT_FALSE(grant->refresh_token);
    EXPECT_FALSE(grant->refresh_expires_in);
    auto no_user = json::from_text<AuthTokenResponse>(R"({"access_token":"a","expires_in":60})");
    ASSERT_FALSE(no_user);
    EXPECT_NE(no_user.error().to_string().find("missing field `user`"), std::string::npos);

    auto loose = json::from_text<RefreshResp>(R"({"access_token":"a","user":null,"expires_in":null})");
    ASSERT_TRUE(loose);
    EXPECT_FALSE(loose->user);
    EXPECT_FALSE(loose->expires_in);
    EXPECT_FALSE(json::from_text<RefreshResp>(R"({"expires_in":5})"));
}

TEST(AccountTypes, ProfileUpdatesWriteOnlyWhatChanged) {
    const struct {
        const char* argument;
        const char* written;  // null: the argument is refused
    } cases[] = {
        {R"({"dismiss_enrichment":false})", "{}"},
        {R"({"name":null,"goal":"ship"})", R"({"goal":"ship"})"},
        {R"({"dismiss_enrichment":true,"gender":"f"})", R"({"gender":"f","dismiss_enrichment":true})"},
        {R"({"dismiss_enrichment":null})", nullptr},
        {R"({"name":5})", nullptr},
        {R"("name")", nullptr},
        {"null", nullptr},
    };
    for (const auto& c : cases) {
        auto body = json::from_value<ProfileUpdateBody>(nlohmann::json::parse(c.argument));
        ASSERT_EQ(body.has_value(), c.written != nullptr) << c.argument;
        if (body) {
            EXPECT_EQ(*json::to_text(*body), c.written) << c.argument;
        }
    }
    EXPECT_EQ(*json::to_text(OtpVerifyBody{"e@x.test", "123456"}), R"({"email":"e@x.test","code":"123456"})");
    EXPECT_EQ(*json::to_text(OtpRequestBody{"e@x.test"}), R"({"email":"e@x.test"})");
}

}  // namespace
}  // namespace tavik::server::types
