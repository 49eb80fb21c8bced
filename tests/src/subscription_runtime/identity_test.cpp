#include "subscription_runtime/identity.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "subscription_runtime/provider_endpoints.hpp"
#include "token_minting.hpp"
#include "utils/json/json.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;
constexpr std::uint64_t kTokenNow = 2'000'000'000;
const ProviderEndpoints kIdentityEndpoints{.auth_origin = "https://auth.test", .auth_claim_key = "https://api.test/auth"};

enum class Expect { App, AppKnownSubject, Codex, Refresh, RefreshCodex };
enum class Keys { Published, KidTwice, UseEnc, OpsSignOnly, AlgRs512, TypeEc, Exactly128, Over128 };
enum class Outcome { Verified, Unverified, UnknownKey, Mismatch };

struct Case {
    const char* name;
    Json claims_patch = Json::object();  // merged into the valid claims; null removes
    Json header_patch = Json::object();
    const char* signer = "key";
    Expect expect = Expect::App;
    Keys keys = Keys::Published;
    Outcome outcome = Outcome::Verified;
    const char* payload_text = nullptr;  // a raw payload instead of the claims
};

Json valid_claims() {
    return {{"iss", "https://auth.test"},
            {"aud", "client-1"},
            {"sub", "user-1"},
            {"exp", kTokenNow + 3600},
            {"iat", kTokenNow - 10},
            {"nonce", "nonce-1"},
            {"email", "a@example.com"},
            {"sid", "session-1"},
            {"https://api.test/auth", {{"chatgpt_account_id", "acct_1"}}}};
}

IdentityExpectation expectation_of(Expect e) {
    const VerifiedIdentity previous{.issuer = "https://auth.test", .client_id = "client-1", .subject = "user-1"};
    switch (e) {
    case Expect::App: return AppSignIn{{std::nullopt, "client-1", "nonce-1"}};
    case Expect::AppKnownSubject: return AppSignIn{{std::string("user-2"), "client-1", "nonce-1"}};
    case Expect::Codex: return CodexSignIn{{std::nullopt, "client-1", "nonce-1"}};
    case Expect::Refresh: return Refresh{previous};
    case Expect::RefreshCodex: {
        VerifiedIdentity codex = previous;
        codex.codex_account = "acct_1";
        return Refresh{codex};
    }
    }
    return Refresh{previous};
}

KeySet key_set_of(Keys k, const Json& jwk) {
    Json published = jwk;
    published["kid"] = "k1";
    Json filler = {{"kid", "filler"}, {"kty", "RSA"}, {"n", jwk["n"]}, {"e", jwk["e"]}};
    Json keys = Json::array();
    switch (k) {
    case Keys::Published: keys = {published}; break;
    case Keys::KidTwice: keys = {published, published}; break;
    case Keys::UseEnc: published["use"] = "enc"; keys = {published}; break;
    case Keys::OpsSignOnly: published["key_ops"] = {"sign"}; keys = {published}; break;
    case Keys::AlgRs512: published["alg"] = "RS512"; keys = {published}; break;
    case Keys::TypeEc: published["kty"] = "EC"; keys = {published}; break;
    case Keys::Exactly128:
    case Keys::Over128: {
        const int fillers = k == Keys::Exactly128 ? 127 : 128;
        for (int i = 0; i < fillers; ++i) {
            filler["kid"] = "filler-" + std::to_string(i);
            keys.push_back(filler);
        }
        keys.push_back(published);
        break;
    }
    }
    auto read = read_key_set(Json{{"keys", keys}}.dump());
    EXPECT_TRUE(read.has_value());
    return read.value_or(KeySet{});
}

template <class R>
std::optional<IdentityFailure> failure_of(const R& r) {
    return r ? std::nullopt : std::optional(r.error());
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {.name = "valid app sign-in"},
        {.name = "signed by another key", .signer = "other_key", .outcome = Outcome::Unverified},
        {.name = "alg none", .signer = "none", .outcome = Outcome::Unverified},
        {.name = "HS256 keyed with the public key", .signer = "hs256_public", .outcome = Outcome::Unverified},
        {.name = "ES256", .signer = "es256", .outcome = Outcome::Unverified},
        {.name = "empty kid", .header_patch = {{"kid", ""}}, .outcome = Outcome::Unverified},
        {.name = "no kid", .header_patch = {{"kid", nullptr}}, .outcome = Outcome::Unverified},
        {.name = "non-empty crit", .header_patch = {{"crit", {"exp"}}}, .outcome = Outcome::Unverified},
        {.name = "empty crit", .header_patch = {{"crit", Json::array()}}},
        {.name = "kid not published", .header_patch = {{"kid", "k9"}}, .outcome = Outcome::UnknownKey},
        {.name = "kid published twice", .keys = Keys::KidTwice, .outcome = Outcome::Unverified},
        {.name = "key for encryption", .keys = Keys::UseEnc, .outcome = Outcome::Unverified},
        {.name = "key ops without verify", .keys = Keys::OpsSignOnly, .outcome = Outcome::Unverified},
        {.name = "key for another algorithm", .keys = Keys::AlgRs512, .outcome = Outcome::Unverified},
        {.name = "key of type EC", .keys = Keys::TypeEc, .outcome = Outcome::Unverified},
        {.name = "128 keys", .keys = Keys::Exactly128},
        {.name = "129 keys", .keys = Keys::Over128, .outcome = Outcome::Unverified},
        {.name = "oversized token",
         .claims_patch = {{"pad", std::string(66'000, 'x')}},
         .outcome = Outcome::Unverified},
        {.name = "expired 5 s ago", .claims_patch = {{"exp", kTokenNow - 5}, {"iat", kTokenNow - 100}}},
        {.name = "expired 6 s ago",
         .claims_patch = {{"exp", kTokenNow - 6}, {"iat", kTokenNow - 100}},
         .outcome = Outcome::Unverified},
        {.name = "issued 5 s ahead", .claims_patch = {{"iat", kTokenNow + 5}}},
        {.name = "issued 6 s ahead", .claims_patch = {{"iat", kTokenNow + 6}}, .outcome = Outcome::Unverified},
        {.name = "issued at expiry",
         .claims_patch = {{"iat", kTokenNow + 100}, {"exp", kTokenNow + 100}},
         .outcome = Outcome::Unverified},
        {.name = "not before 5 s ahead", .claims_patch = {{"nbf", kTokenNow + 5}}},
        {.name = "not before 6 s ahead", .claims_patch = {{"nbf", kTokenNow + 6}}, .outcome = Outcome::Unverified},
        {.name = "another issuer", .claims_patch = {{"iss", "https://evil.test"}}, .outcome = Outcome::Unverified},
        {.name = "another audience", .claims_patch = {{"aud", "client-2"}}, .outcome = Outcome::Unverified},
        {.name = "two audiences without azp",
         .claims_patch = {{"aud", {"client-1", "client-2"}}},
         .outcome = Outcome::Unverified},
        {.name = "two audiences with azp", .claims_patch = {{"aud", {"client-1", "client-2"}}, {"azp", "client-1"}}},
        {.name = "azp of another client", .claims_patch = {{"azp", "client-2"}}, .outcome = Outcome::Unverified},
        {.name = "sign-in without nonce", .claims_patch = {{"nonce", nullptr}}, .outcome = Outcome::Unverified},
        {.name = "sign-in with another nonce",
         .claims_patch = {{"nonce", "nonce-2"}},
         .outcome = Outcome::Unverified},
        {.name = "refresh needs no nonce", .claims_patch = {{"nonce", nullptr}}, .expect = Expect::Refresh},
        {.name = "refresh of another subject",
         .claims_patch = {{"sub", "user-2"}},
         .expect = Expect::Refresh,
         .outcome = Outcome::Mismatch},
        {.name = "sign-in again as another subject",
         .expect = Expect::AppKnownSubject,
         .outcome = Outcome::Mismatch},
        {.name = "codex refresh of another account",
         .claims_patch = {{"https://api.test/auth", {{"chatgpt_account_id", "acct_2"}}}},
         .expect = Expect::RefreshCodex,
         .outcome = Outcome::Mismatch},
        {.name = "codex refresh without account",
         .claims_patch = {{"https://api.test/auth", nullptr}},
         .expect = Expect::RefreshCodex,
         .outcome = Outcome::Unverified},
        {.name = "codex sign-in", .expect = Expect::Codex},
        {.name = "codex account of 201 characters",
         .claims_patch = {{"https://api.test/auth", {{"chatgpt_account_id", std::string(201, 'a')}}}},
         .expect = Expect::Codex,
         .outcome = Outcome::Unverified},
        {.name = "codex account with a dot",
         .claims_patch = {{"https://api.test/auth", {{"chatgpt_account_id", "acct.1"}}}},
         .expect = Expect::Codex,
         .outcome = Outcome::Unverified},
        {.name = "subject of spaces", .claims_patch = {{"sub", "   "}}, .outcome = Outcome::Unverified},
        {.name = "session id of spaces", .claims_patch = {{"sid", "  "}}, .outcome = Outcome::Unverified},
        {.name = "expiry as text", .claims_patch = {{"exp", "2000003600"}}, .outcome = Outcome::Unverified},
        {.name = "subject given twice",
         .signer = "raw",
         .outcome = Outcome::Unverified,
         .payload_text = R"({"iss":"https://auth.test","aud":"client-1","sub":"user-1","sub":"user-2",)"
                         R"("exp":2000003600,"iat":1999999990,"nonce":"nonce-1"})"},
    };
    return table;
}

TEST(IdentityTokenVerification, HoldsEveryRuleAgainstIndependentlyMintedTokens) {
    test::TokenMinter minter;
    ASSERT_TRUE(minter.ok());
    Json specs = Json::array();
    for (const Case& c : cases()) {
        Json claims = valid_claims();
        claims.merge_patch(c.claims_patch);
        Json header = {{"kid", "k1"}};
        header.merge_patch(c.header_patch);
        Json spec = {{"claims", claims}, {"headers", header}, {"signer", c.signer}};
        if (c.payload_text != nullptr) {
            spec["header_text"] = R"({"alg":"RS256","kid":"k1"})";
            spec["payload_text"] = c.payload_text;
        }
        specs.push_back(spec);
    }
    const test::MintedTokens minted = minter.mint(specs);
    ASSERT_EQ(minted.tokens.size(), cases().size());
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        SCOPED_TRACE(c.name);
        auto result = verify_id_token_at(minted.tokens[i], expectation_of(c.expect), key_set_of(c.keys, minted.jwk),
                                         kIdentityEndpoints, kTokenNow);
        switch (c.outcome) {
        case Outcome::Verified: EXPECT_TRUE(result.has_value()); break;
        case Outcome::Unverified:
            EXPECT_EQ(failure_of(result), IdentityFailure::IdentityUnverified);
            break;
        case Outcome::UnknownKey:
            EXPECT_EQ(failure_of(result), IdentityFailure::UnknownSigningKey);
            break;
        case Outcome::Mismatch:
            EXPECT_EQ(failure_of(result), IdentityFailure::AccountMismatch);
            break;
        }
    }
}

TEST(IdentityTokenVerification, ReturnsTheIdentityAsTheTokenNamesIt) {
    test::TokenMinter minter;
    ASSERT_TRUE(minter.ok());
    Json spaced = valid_claims();
    spaced["sub"] = " user-1 ";
    spaced.erase("sid");
    const test::MintedTokens minted = minter.mint(Json::array({
        {{"claims", valid_claims()}, {"headers", {{"kid", "k1"}}}},
        {{"claims", spaced}, {"headers", {{"kid", "k1"}}}},
    }));
    ASSERT_EQ(minted.tokens.size(), 2u);
    const KeySet keys = key_set_of(Keys::Published, minted.jwk);

    auto codex = verify_id_token_at(minted.tokens[0], expectation_of(Expect::Codex), keys, kIdentityEndpoints, kTokenNow);
    ASSERT_TRUE(codex.has_value());
    EXPECT_EQ(*codex, (VerifiedIdentity{.issuer = "https://auth.test",
                                        .client_id = "client-1",
                                        .subject = "user-1",
                                        .email = "a@example.com",
                                        .session_id = "session-1",
                                        .codex_account = "acct_1"}));
    // The app's own client never reads the ChatGPT account.
    auto app = verify_id_token_at(minted.tokens[0], expectation_of(Expect::App), keys, kIdentityEndpoints, kTokenNow);
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->codex_account, std::nullopt);

    auto kept = verify_id_token_at(minted.tokens[1], expectation_of(Expect::App), keys, kIdentityEndpoints, kTokenNow);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->subject, " user-1 ");
    EXPECT_EQ(kept->session_id, std::nullopt);
}

TEST(IdentityTokenVerification, RefusesMalformedTokensAndAnUnconfiguredIssuer) {
    const KeySet none;
    for (const char* token : {"", "abc", "a.b", "..", "e30.e30.", "!!.e30.sig"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(verify_id_token_at(token, expectation_of(Expect::App), none, kIdentityEndpoints, kTokenNow).error(),
                  IdentityFailure::IdentityUnverified);
    }
    EXPECT_EQ(verify_id_token_at("e30.e30.e30", expectation_of(Expect::App), none, ProviderEndpoints{}, kTokenNow).error(),
              IdentityFailure::IdentityUnverified);
}

TEST(VerifiedIdentityJson, WritesAbsentMembersAsTheStoreKeepsThem) {
    const VerifiedIdentity bare{.issuer = "i", .client_id = "c", .subject = "s"};
    EXPECT_EQ(json::to_text(bare).value(), R"({"issuer":"i","client_id":"c","subject":"s","email":null,"session_id":null})");
    const VerifiedIdentity full{
        .issuer = "i", .client_id = "c", .subject = "s", .email = "e", .session_id = "d", .codex_account = "a"};
    EXPECT_EQ(json::from_text<VerifiedIdentity>(json::to_text(full).value()).value(), full);
    EXPECT_EQ(json::from_text<VerifiedIdentity>(R"(["i","c","s",null,"d","a"])").value().codex_account, "a");
    EXPECT_EQ(json::from_text<VerifiedIdentity>(R"({"issuer":"i","client_id":"c"})").error().to_string(),
              "missing field `subject` at line 1 column 30");
    EXPECT_FALSE(json::from_text<VerifiedIdentity>(R"({"issuer":"i","issuer":"j","client_id":"c","subject":"s"})"));
}

}  // namespace
}  // namespace tavik::subscription_runtime
