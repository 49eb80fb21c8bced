#include "subscription_runtime/auth_transport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "subscription_runtime/authorization.hpp"
#include "support/openai/authorization_server.hpp"
#include "token_minting.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;
constexpr std::uint64_t kNow = 2'000'000'000;
// RFC 7636 Appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr const char* kScopes = "openid resource.invoke chatgpt.tokens.use.direct";

Json reply_json(std::string id_token = "id.token.sig") {
    return {{"access_token", "access-1"}, {"refresh_token", "refresh-1"}, {"id_token", std::move(id_token)},
            {"token_type", "Bearer"},     {"expires_in", 3600},           {"scope", kScopes}};
}

TEST(TokenReplyTest, TokensFollowTheReplyRules) {
    struct Case {
        const char* name;
        Json patch;  // merged into a valid reply; null removes
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"valid", Json::object(), true},
        {"lifetime of one second", {{"expires_in", 1}}, true},
        {"zero lifetime", {{"expires_in", 0}}, false},
        {"lifetime past the 64-bit range", {{"expires_in", 18446744073709551615ull}}, false},
        {"negative lifetime", {{"expires_in", -5}}, false},
        {"bearer in capitals", {{"token_type", "BEARER"}}, true},
        {"bearer in lower case", {{"token_type", "bearer"}}, true},
        {"another token type", {{"token_type", "mac"}}, false},
        {"bearer with a space", {{"token_type", "bearer "}}, false},
        {"scopes split by tabs and spaces", {{"scope", "resource.invoke\t\t chatgpt.tokens.use.direct"}}, true},
        {"direct scope missing", {{"scope", "openid resource.invoke"}}, false},
        {"scopes joined without a space", {{"scope", "resource.invoke,chatgpt.tokens.use.direct"}}, false},
        {"no refresh token", {{"refresh_token", nullptr}}, false},
        {"no id token", {{"id_token", nullptr}}, false},
        {"no scope", {{"scope", nullptr}}, false},
        {"empty access token", {{"access_token", ""}}, false},
        {"access token with a space", {{"access_token", "acc ess"}}, false},
        {"refresh token with a control character", {{"refresh_token", "re\x01"}}, false},
        {"token of the wrong type", {{"access_token", 5}}, false},
    };
    for (const Case& c : cases) {
        Json body = reply_json();
        body.merge_patch(c.patch);
        auto reply = TokenReply::read(body.dump());
        std::expected<TokenSet, AuthTransportError> tokens = std::unexpected(AuthTransportError::InvalidResponse);
        if (reply) tokens = TokenReply::tokens(*std::move(reply), kNow);
        EXPECT_EQ(tokens.has_value(), c.accepted) << c.name;
        if (!tokens) EXPECT_EQ(tokens.error(), AuthTransportError::InvalidResponse) << c.name;
    }
    auto one_second = TokenReply::tokens(*TokenReply::read(Json(reply_json()).dump()), kNow);
    ASSERT_TRUE(one_second);
    EXPECT_EQ(one_second->expires_at, kNow + 3600);
    EXPECT_EQ(one_second->scopes, (std::vector<std::string>{"openid", "resource.invoke", "chatgpt.tokens.use.direct"}));
    EXPECT_FALSE(TokenReply::read(R"({"access_token":"a","access_token":"b","refresh_token":"r","id_token":"i",)"
                                  R"("token_type":"bearer","expires_in":5,"scope":"x"})"))
        << "a repeated member";
}

TEST(RevocationEndpointTest, BelongsToTheConfiguredIssuer) {
    const utils::Url base = *utils::parse_url("https://auth.test");
    struct Case {
        const char* issuer;
        const char* endpoint;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"https://auth.test", "https://auth.test/oauth/revoke", true},
        {"https://auth.test/", "https://auth.test/oauth/revoke", false},
        {"https://other.test", "https://auth.test/oauth/revoke", false},
        {"https://auth.test", "https://other.test/oauth/revoke", false},
        {"https://auth.test", "https://auth.test:8443/oauth/revoke", false},
        {"https://auth.test", "http://auth.test/oauth/revoke", false},
        {"https://auth.test", "https://auth.test/oauth/revoke?x=1", false},
        {"https://auth.test", "https://auth.test/oauth/revoke#f", false},
        {"https://auth.test", "https://user:pw@auth.test/oauth/revoke", false},
        {"https://auth.test", "/oauth/revoke", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(revocation_endpoint(Discovery{c.issuer, c.endpoint}, base).has_value(), c.accepted)
            << c.issuer << " " << c.endpoint;
    }
}

class AuthTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(minter_.ok());
        endpoints_.auth_origin = server_.origin();
        endpoints_.api_resource = "https://api.test/v1/";
        endpoints_.auth_claim_key = "https://api.test/auth";
        server_.set_pkce_challenge(kChallenge);
    }

    Json claims() const {
        return {{"iss", server_.origin()}, {"aud", "client-1"},        {"sub", "user-1"},
                {"exp", kNow + 3600},      {"iat", kNow - 10},         {"nonce", "nonce-1"},
                {"email", "a@example.com"}, {"sid", "session-1"}};
    }

    // Publishes the signing key and answers token requests with a reply
    // whose identity token PyJWT signed with `claims` and `signer`.
    void serve_tokens(const Json& claims, const char* signer = "key") {
        const test::MintedTokens minted =
            minter_.mint(Json::array({{{"claims", claims}, {"headers", {{"kid", "k1"}}}, {"signer", signer}}}));
        ASSERT_EQ(minted.tokens.size(), 1u);
        Json jwk = minted.jwk;
        jwk["kid"] = "k1";
        server_.set_key_set({{"keys", {jwk}}});
        test::HttpReply reply;
        reply.body = reply_json(minted.tokens[0]).dump();
        reply.content_type = "application/json";
        server_.set_token_reply(reply);
    }

    CodeGrant grant(const char* verifier = kVerifier) const {
        return CodeGrant{"client-1", Secret("code-1"), Secret(verifier), Secret("nonce-1"),
                         *utils::parse_url("http://127.0.0.1:1455/auth/callback"), false};
    }

    AuthTransport transport() const { return *AuthTransport::create(endpoints_); }

    test::TokenMinter minter_;
    test::AuthorizationServerStandIn server_;
    ProviderEndpoints endpoints_;
};

TEST_F(AuthTransportTest, ExchangeSendsTheVerifierAndChecksTheIdentity) {
    serve_tokens(claims());
    auto verified = transport().exchange(grant(), std::nullopt, kNow);
    ASSERT_TRUE(verified) << auth_transport_error_message(verified.error());
    EXPECT_EQ(verified->identity.subject, "user-1");
    EXPECT_EQ(verified->identity.client_id, "client-1");
    EXPECT_EQ(verified->tokens.access_token.expose(), "access-1");
    EXPECT_EQ(verified->tokens.expires_at, kNow + 3600);
    const auto forms = server_.token_forms();
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0], (Pairs{{"grant_type", "authorization_code"},
                               {"client_id", "client-1"},
                               {"code", "code-1"},
                               {"code_verifier", kVerifier},
                               {"redirect_uri", "http://127.0.0.1:1455/auth/callback"},
                               {"resource", "https://api.test/v1/"}}));
}

TEST_F(AuthTransportTest, RefusedExchangesAndForgedIdentities) {
    struct Case {
        const char* name;
        const char* verifier;
        Json claims_patch;
        const char* signer;
        AuthTransportError error;
    };
    const std::vector<Case> cases = {
        {"wrong PKCE verifier", "not-the-verifier-not-the-verifier-not-the-v", Json::object(), "key",
         AuthTransportError::Rejected},
        {"signed by another key", kVerifier, Json::object(), "other_key", AuthTransportError::IdentityUnverified},
        {"alg none", kVerifier, Json::object(), "none", AuthTransportError::IdentityUnverified},
        {"HS256 keyed with the public key", kVerifier, Json::object(), "hs256_public",
         AuthTransportError::IdentityUnverified},
        {"wrong audience", kVerifier, {{"aud", "client-2"}}, "key", AuthTransportError::IdentityUnverified},
        {"wrong nonce", kVerifier, {{"nonce", "nonce-2"}}, "key", AuthTransportError::IdentityUnverified},
        {"expired", kVerifier, {{"exp", kNow - 3600}, {"iat", kNow - 7200}}, "key",
         AuthTransportError::IdentityUnverified},
    };
    for (const Case& c : cases) {
        Json token_claims = claims();
        token_claims.merge_patch(c.claims_patch);
        serve_tokens(token_claims, c.signer);
        auto verified = transport().exchange(grant(c.verifier), std::nullopt, kNow);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.error) << c.name;
    }
}

TEST_F(AuthTransportTest, ReplyLimitsRedirectsAndUnreachableServers) {
    serve_tokens(claims());
    const std::string valid_body = reply_json().dump();
    struct Case {
        const char* name;
        std::function<test::HttpReply()> reply;
        std::optional<AuthTransportError> error;  // none: read
    };
    auto padded = [&](std::size_t size, bool declare) {
        test::HttpReply reply;
        reply.body = valid_body + std::string(size - valid_body.size(), ' ');
        reply.declare_length = declare;
        return reply;
    };
    const std::vector<Case> cases = {
        {"chunked body of exactly 256 KiB", [&] { return padded(262144, false); }, std::nullopt},
        {"declared length of 256 KiB and a byte", [&] { return padded(262145, true); },
         AuthTransportError::InvalidResponse},
        {"chunked body past 256 KiB", [&] { return padded(262145, false); }, AuthTransportError::InvalidResponse},
        {"redirect", [&] { return test::HttpReply::redirect(server_.http().url("/elsewhere")); },
         AuthTransportError::Rejected},
        {"error status with a provider body", [&] {
             test::HttpReply reply;
             reply.status = 400;
             reply.body = R"({"error":"invalid_grant"})";
             return reply;
         },
         AuthTransportError::Rejected},
        {"body cut short", [&] {
             test::HttpReply reply;
             reply.body = valid_body;
             reply.cut_after = 10;
             return reply;
         },
         AuthTransportError::Unreachable},
        {"trailing text after the object", [&] {
             test::HttpReply reply;
             reply.body = valid_body + " x";
             return reply;
         },
         AuthTransportError::InvalidResponse},
    };
    for (const Case& c : cases) {
        server_.set_token_reply(c.reply());
        auto reply = transport().token_request(Secret("grant_type=refresh_token"));
        EXPECT_EQ(reply.has_value(), !c.error.has_value()) << c.name;
        if (!reply && c.error) EXPECT_EQ(reply.error(), *c.error) << c.name;
    }
    EXPECT_EQ(server_.http().hits("/elsewhere"), 0u) << "a redirect is never followed";

    ProviderEndpoints closed = endpoints_;
    closed.auth_origin = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
    auto unreachable = AuthTransport::create(closed)->token_request(Secret("a=b"));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(), AuthTransportError::Unreachable);

    ProviderEndpoints unset;
    EXPECT_FALSE(AuthTransport::create(unset)) << "no origin is configured by default";
}

TEST_F(AuthTransportTest, RefreshSendsItsFormAndFetchesTheKeysEachTime) {
    Json refreshed = claims();
    refreshed.erase("nonce");
    serve_tokens(refreshed);
    const VerifiedIdentity identity{.issuer = server_.origin(), .client_id = "client-1", .subject = "user-1"};
    TokenSet stored{Secret("old-access"), Secret("refresh-0"), Secret("old-id"), {}, kNow};
    const AuthTransport t = transport();
    for (int round = 0; round < 2; ++round) {
        auto verified = t.refresh_at(identity, stored, kNow);
        ASSERT_TRUE(verified) << auth_transport_error_message(verified.error());
        EXPECT_EQ(verified->tokens.refresh_token.expose(), "refresh-1");
    }
    EXPECT_EQ(server_.http().hits(test::AuthorizationServerStandIn::kKeySetPath), 2u);
    EXPECT_EQ(server_.token_forms().at(0), (Pairs{{"grant_type", "refresh_token"},
                                                  {"client_id", "client-1"},
                                                  {"refresh_token", "refresh-0"},
                                                  {"resource", "https://api.test/v1/"}}));

    Json other_subject = refreshed;
    other_subject["sub"] = "user-9";
    serve_tokens(other_subject);
    auto mismatch = t.refresh_at(identity, stored, kNow);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), AuthTransportError::AccountMismatch);
}

TEST_F(AuthTransportTest, RevocationIsConfirmedOnlyByA200FromTheIssuersEndpoint) {
    const VerifiedIdentity identity{.issuer = server_.origin(), .client_id = "client-1", .subject = "user-1"};
    const TokenSet tokens{Secret("access"), Secret("refresh-7"), Secret("id"), {}, kNow};
    const AuthTransport t = transport();
    EXPECT_EQ(t.revoke(identity, tokens), Revocation::Confirmed);
    ASSERT_EQ(server_.revocation_forms().size(), 1u);
    EXPECT_EQ(server_.revocation_forms()[0],
              (Pairs{{"token", "refresh-7"}, {"token_type_hint", "refresh_token"}, {"client_id", "client-1"}}));

    server_.set_revocation_status(204);
    EXPECT_EQ(t.revoke(identity, tokens), Revocation::Unconfirmed);

    server_.set_revocation_status(200);
    const std::string endpoint = server_.origin() + test::AuthorizationServerStandIn::kRevocationPath;
    server_.set_discovery({{"issuer", server_.origin() + "/"}, {"revocation_endpoint", endpoint}});
    EXPECT_EQ(t.revoke(identity, tokens), Revocation::Unconfirmed);
    EXPECT_EQ(server_.revocation_forms().size(), 2u) << "no request goes to an endpoint of another issuer";
    EXPECT_EQ(revocation_name(Revocation::LocalOnly), "LocalOnly");
}

}  // namespace
}  // namespace tavik::subscription_runtime
