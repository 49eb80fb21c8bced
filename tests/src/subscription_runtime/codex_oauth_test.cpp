#include "subscription_runtime/codex_oauth.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/base64url.hpp"
#include "support/openai/authorization_server.hpp"
#include "token_minting.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;
constexpr std::uint64_t kOauthNow = 2'000'000'000;
constexpr const char* kPkceVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kPkceChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// An access token as the backend reads it (its signature is not ours to check).
std::string access_token(const Json& patch = Json::object()) {
    Json claims = {{"sub", "user-1"},
                   {"exp", kOauthNow + 3600},
                   {"https://api.test/auth", {{"chatgpt_account_id", "acct_1"}}}};
    claims.merge_patch(patch);
    return base64url_encode(R"({"alg":"RS256"})") + "." + base64url_encode(claims.dump()) + ".c2ln";
}

VerifiedIdentity codex_identity(std::string issuer = "https://auth.test") {
    return {.issuer = std::move(issuer), .client_id = "codex-client", .subject = "user-1", .codex_account = "acct_1"};
}

TEST(CodexConnectionTest, LenientRepliesStillCarryTheIdentitysToken) {
    ProviderEndpoints endpoints{.auth_claim_key = "https://api.test/auth"};
    const TokenSet previous{Secret("old-access"), Secret("old-refresh"), Secret("old-id"), {"a"}, kOauthNow};
    struct Case {
        const char* name;
        Json reply;
        bool with_previous;
        std::optional<std::uint64_t> expires_at;  // none: refused
    };
    const std::vector<Case> cases = {
        {"only an access token on refresh", {{"access_token", access_token()}}, true, kOauthNow + 3600},
        {"exchange without a refresh token", {{"access_token", access_token()}, {"id_token", "id"}}, false, {}},
        {"exchange without an id token", {{"access_token", access_token()}, {"refresh_token", "r"}}, false, {}},
        {"token type absent", {{"access_token", access_token()}, {"refresh_token", "r"}, {"id_token", "i"}}, false,
         kOauthNow + 3600},
        {"bearer in capitals", {{"access_token", access_token()}, {"token_type", "BEARER"}}, true, kOauthNow + 3600},
        {"another token type", {{"access_token", access_token()}, {"token_type", "mac"}}, true, {}},
        {"zero lifetime", {{"access_token", access_token()}, {"expires_in", 0}}, true, {}},
        {"shorter declared lifetime", {{"access_token", access_token()}, {"expires_in", 600}}, true, kOauthNow + 600},
        {"longer declared lifetime", {{"access_token", access_token()}, {"expires_in", 99999}}, true,
         kOauthNow + 3600},
        {"access token valid 60 seconds", {{"access_token", access_token({{"exp", kOauthNow + 60}})}}, true, {}},
        {"access token valid 61 seconds", {{"access_token", access_token({{"exp", kOauthNow + 61}})}}, true,
         kOauthNow + 61},
        {"another account",
         {{"access_token", access_token({{"https://api.test/auth", {{"chatgpt_account_id", "b"}}}})}}, true, {}},
        {"another subject", {{"access_token", access_token({{"sub", "user-2"}})}}, true, {}},
        {"refresh token of 65536 bytes", {{"access_token", access_token()}, {"refresh_token", std::string(65536, 'r')}},
         true, kOauthNow + 3600},
        {"refresh token of 65537 bytes", {{"access_token", access_token()}, {"refresh_token", std::string(65537, 'r')}},
         true, {}},
        {"scope stored as given", {{"access_token", access_token()}, {"scope", "openid offline"}}, true,
         kOauthNow + 3600},
    };
    for (const Case& c : cases) {
        auto reply = CodexTokenReply::read(c.reply);
        ASSERT_TRUE(reply) << c.name;
        auto verified = codex_connection(*std::move(reply), codex_identity(), c.with_previous ? &previous : nullptr,
                                         kOauthNow, endpoints);
        ASSERT_EQ(verified.has_value(), c.expires_at.has_value()) << c.name;
        if (!verified) {
            EXPECT_EQ(verified.error(), AuthTransportError::InvalidResponse) << c.name;
            continue;
        }
        EXPECT_EQ(verified->tokens.expires_at, *c.expires_at) << c.name;
        if (!c.reply.contains("refresh_token") && c.with_previous) {
            EXPECT_EQ(verified->tokens.refresh_token.expose(), "old-refresh") << c.name;
            EXPECT_EQ(verified->tokens.id_token.expose(), "old-id") << c.name;
        }
    }
    EXPECT_FALSE(CodexTokenReply::read(Json{{"refresh_token", "r"}})) << "no access token";
}

class CodexOauthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(minter_.ok());
        endpoints_.auth_origin = server_.origin();
        endpoints_.auth_claim_key = "https://api.test/auth";
        server_.set_pkce_challenge(kPkceChallenge);
    }

    std::string minted_id_token() {
        const Json claims = {{"iss", server_.origin()}, {"aud", "codex-client"}, {"sub", "user-1"},
                             {"exp", kOauthNow + 3600}, {"iat", kOauthNow - 10},  {"nonce", "nonce-1"},
                             {"https://api.test/auth", {{"chatgpt_account_id", "acct_1"}}}};
        const test::MintedTokens minted =
            minter_.mint(Json::array({{{"claims", claims}, {"headers", {{"kid", "k1"}}}}}));
        Json jwk = minted.jwk;
        jwk["kid"] = "k1";
        server_.set_key_set({{"keys", {jwk}}});
        return minted.tokens.at(0);
    }

    void answer(const Json& body) {
        test::HttpReply reply;
        reply.body = body.dump();
        server_.set_token_reply(reply);
    }

    test::TokenMinter minter_;
    test::AuthorizationServerStandIn server_;
    ProviderEndpoints endpoints_;
};

TEST_F(CodexOauthTest, ExchangeAndRefreshAtTheCodexTokenPath) {
    answer({{"access_token", access_token()}, {"refresh_token", "r1"}, {"id_token", minted_id_token()}});
    const AuthTransport transport = *AuthTransport::create(endpoints_);
    const CodeGrant grant{"codex-client", Secret("code-1"), Secret(kPkceVerifier), Secret("nonce-1"),
                          *utils::parse_url("http://127.0.0.1:1455/auth/callback"), true};
    auto signed_in = codex_exchange(transport, grant, std::nullopt, kOauthNow);
    ASSERT_TRUE(signed_in) << auth_transport_error_message(signed_in.error());
    EXPECT_EQ(signed_in->identity.codex_account, "acct_1");
    EXPECT_EQ(server_.http().hits(test::AuthorizationServerStandIn::kCodexTokenPath), 1u);
    const auto forms = server_.token_forms();
    for (const auto& [key, value] : forms.at(0)) EXPECT_NE(key, "resource") << "no resource";

    answer({{"access_token", access_token({{"exp", kOauthNow + 7200}})}});
    auto refreshed = codex_refresh(transport, signed_in->identity, signed_in->tokens, kOauthNow);
    ASSERT_TRUE(refreshed) << auth_transport_error_message(refreshed.error());
    EXPECT_EQ(refreshed->tokens.refresh_token.expose(), "r1");
    EXPECT_EQ(refreshed->tokens.expires_at, kOauthNow + 7200);
    EXPECT_EQ(server_.http().hits(test::AuthorizationServerStandIn::kKeySetPath), 1u)
        << "a reply without an identity token keeps the stored identity";
    EXPECT_EQ(server_.token_forms().at(1),
              (std::vector<std::pair<std::string, std::string>>{
                  {"grant_type", "refresh_token"}, {"client_id", "codex-client"}, {"refresh_token", "r1"}}));
}

}  // namespace
}  // namespace tavik::subscription_runtime
