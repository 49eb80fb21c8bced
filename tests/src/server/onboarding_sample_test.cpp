#include "server/onboarding_sample.hpp"

#include <gtest/gtest.h>

#include "server/client.hpp"
#include "support/product_server/stand_in.hpp"

namespace tavik::server {
namespace {

using test::json_reply;

class OnboardingSampleRequest : public ::testing::Test {
public:
    void SetUp() override {
        auto made = TavikServerClient::create(ServerConfig{stand_in_.base_url() + "///", ""});
        ASSERT_TRUE(made);
        client_ = std::make_shared<TavikServerClient>(std::move(*made));
        stand_in_.add_account("tok", "acct");
        client_->set_access_token("tok");
    }
    std::size_t sent() const { return stand_in_.recorded("GET", "/v0/onboarding/sample").size(); }

    test::ProductServerStandIn stand_in_;
    std::shared_ptr<TavikServerClient> client_;
};

TEST_F(OnboardingSampleRequest, AbsentOnlyOn404AndWholeOtherwise) {
    const nlohmann::json bundle = {{"name", "Demo"},
                                   {"files", {{{"path", "a.mp4"}, {"blake3", "short"}, {"url", "u"}, {"extra", 1}}}}};
    stand_in_.script("GET", "/v0/onboarding/sample",
                     {json_reply(404, {}), json_reply(200, bundle), json_reply(200, {{"name", "x"}}),
                      json_reply(500, "oops")});
    auto none = runtime::block_on(onboarding_sample(*client_));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(sent(), 1u) << "404 is no sample, not a retry";
    auto read = runtime::block_on(onboarding_sample(*client_));
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->files.at(0).blake3, "short") << "the digest's form is the installer's to check";
    EXPECT_EQ(runtime::block_on(onboarding_sample(*client_)).error().kind, ServerError::Kind::Network);
    EXPECT_TRUE(runtime::block_on(onboarding_sample(*client_)).error().is_status(500));
    EXPECT_EQ(stand_in_.recorded("GET", "/v0/onboarding/sample").at(0).path, "/v0/onboarding/sample");
}

TEST_F(OnboardingSampleRequest, A401IsRecoveredOnce) {
    const auto grant = stand_in_.issue_grant("acct");
    client_->set_access_token("revoked");
    runtime::block_on(client_->set_refresh_token(grant.refresh_token));
    stand_in_.script("GET", "/v0/onboarding/sample", {json_reply(401, {}), json_reply(200, {{"name", "D"}, {"files", nlohmann::json::array()}})});
    auto bundle = runtime::block_on(onboarding_sample(*client_));
    ASSERT_TRUE(bundle) << bundle.error().to_string();
    EXPECT_EQ((*bundle)->name, "D");
    EXPECT_EQ(sent(), 2u);

    stand_in_.script("GET", "/v0/onboarding/sample", {json_reply(401, {}), json_reply(401, {})});
    EXPECT_EQ(runtime::block_on(onboarding_sample(*client_)).error().kind, ServerError::Kind::NotAuthenticated);
    EXPECT_EQ(sent(), 4u) << "never a third attempt";
}

}  // namespace
}  // namespace tavik::server
