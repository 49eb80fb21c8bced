#include "subscription_runtime/provider_credential.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/codex_credential.hpp"
#include "subscription_runtime/credential_document.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "utils/hash.hpp"

namespace tavik::subscription_runtime {
namespace {

constexpr std::uint64_t kNow = 2'000'000'000;

TEST(ProviderCredentialTest, TheFingerprintNamesTheTokenAndTheKeyTheAccount) {
    const ProviderEndpoints endpoints{.auth_claim_key = "https://api.test/auth"};
    const nlohmann::json claims = {
        {"sub", "user-1"}, {"exp", kNow + 3600}, {"https://api.test/auth", {{"chatgpt_account_id", "acct_1"}}}};
    const std::string token =
        base64url_encode(R"({"alg":"RS256"})") + "." + base64url_encode(claims.dump()) + ".c2ln";
    Connection stored{.identity = {.issuer = "https://auth.test", .client_id = "codex", .subject = "user-1",
                                   .codex_account = "acct_1"},
                      .tokens = {Secret(token), Secret("r"), Secret("i"), {}, kNow + 3600}};
    auto managed = CodexCredential::from_managed_at(stored, kNow, endpoints);
    ASSERT_TRUE(managed);
    EXPECT_EQ(fingerprint(stored), fingerprint(*managed)) << "one token, two kinds of credential";
    EXPECT_EQ(fingerprint(stored), utils::sha256_hex(token));
    EXPECT_EQ(account_key(stored), profile_key(stored.identity));

    Connection refreshed = stored;
    refreshed.tokens.access_token = Secret(token + "x");
    EXPECT_NE(fingerprint(refreshed), fingerprint(stored));
    EXPECT_EQ(account_key(refreshed), account_key(stored));
}

}  // namespace
}  // namespace tavik::subscription_runtime
