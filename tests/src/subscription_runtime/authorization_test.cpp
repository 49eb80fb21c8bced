#include "subscription_runtime/authorization.hpp"

#include <gtest/gtest.h>

#include "subscription_runtime/provider_endpoints.hpp"
#include "utils/url.hpp"

namespace tavik::subscription_runtime {
namespace {

const ProviderEndpoints kAuthEndpoints{.auth_origin = "https://auth.test", .api_resource = "https://api.test/v1/"};
constexpr const char* kHostId = "urn:uuid:9f0c2a4e-3b1d-4c5e-8f7a-0123456789ab";
constexpr std::uint64_t kStart = 1'000'000;

AuthorizationContext context(std::string redirect, bool codex = false) {
    return AuthorizationContext{.client = {"client-1", codex},
                                .redirect_uri = utils::parse_url(redirect).value(),
                                .host_id = kHostId};
}

PendingAuthorization begun(bool codex = false) {
    return PendingAuthorization::begin(context("http://127.0.0.1:4321/auth/callback", codex), kStart).value();
}

std::string callback(const PendingAuthorization& a, std::string rest) {
    return "http://127.0.0.1:4321/auth/callback?state=" + std::string(a.state().expose()) + rest;
}

TEST(Pkce, MatchesTheRfc7636Example) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ClientConfiguration, RefusesIdentifiersThatCannotBeARegisteredClient) {
    const struct {
        const char* id;
        bool accepted;
    } table[] = {
        {"client-1", true},   {"dynamic_agent_client", false}, {"dynamic_agent_client2", true},
        {"clïent", true},     {"", false},                     {"client 1", false},
        {"client\t", false},  {"client\xC2\xA0x", false},      {"a\xE3\x80\x80", false},
        {"a\x7F", false},     {"a\xC2\x85", false},            {"\xFF", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.id);
        auto r = ClientConfiguration::registered(c.id);
        EXPECT_EQ(r.has_value(), c.accepted);
        if (r) EXPECT_FALSE(r->codex);
    }
}

TEST(HostId, AcceptsOnlyVersion4UuidsAfterTheUrnPrefix) {
    EXPECT_TRUE(valid_host_id(kHostId));
    EXPECT_TRUE(valid_host_id("urn:uuid:9f0c2a4e3b1d4c5e8f7a0123456789ab"));
    EXPECT_TRUE(valid_host_id("urn:uuid:{9f0c2a4e-3b1d-4c5e-8f7a-0123456789ab}"));
    EXPECT_FALSE(valid_host_id("urn:uuid:9f0c2a4e-3b1d-1c5e-8f7a-0123456789ab"));  // version 1
    EXPECT_FALSE(valid_host_id("URN:UUID:9f0c2a4e-3b1d-4c5e-8f7a-0123456789ab"));
    EXPECT_FALSE(valid_host_id("urn:uuid:urn:uuid:9f0c2a4e-3b1d-4c5e-8f7a-0123456789ab"));
    EXPECT_FALSE(valid_host_id("urn:uuid:"));
}

TEST(PendingAuthorization, BeginsOnlyWithALoopbackCallback) {
    for (const char* redirect : {"http://localhost:4321/auth/callback", "http://127.0.0.1:80/auth/callback",
                                 "http://127.0.0.1/auth/callback", "http://127.0.0.1:4321/auth/callback?x=1",
                                 "http://127.0.0.1:4321/auth/callback/", "https://127.0.0.1:4321/auth/callback",
                                 "http://u:p@127.0.0.1:4321/auth/callback", "http://127.0.0.1:4321/auth/callback#f"}) {
        SCOPED_TRACE(redirect);
        EXPECT_EQ(PendingAuthorization::begin(context(redirect), kStart).error(), AuthorizationError::NotConfigured);
    }
    AuthorizationContext bad_host = context("http://127.0.0.1:4321/auth/callback");
    bad_host.host_id = "urn:uuid:9f0c2a4e-3b1d-1c5e-8f7a-0123456789ab";
    EXPECT_EQ(PendingAuthorization::begin(bad_host, kStart).error(), AuthorizationError::NotConfigured);
}

TEST(PendingAuthorization, DrawsFreshSecretsForEveryAttempt) {
    const PendingAuthorization a = begun();
    const PendingAuthorization b = begun();
    EXPECT_NE(a.state(), b.state());
    EXPECT_NE(a.nonce(), b.nonce());
    EXPECT_NE(a.code_verifier(), b.code_verifier());
    for (const Secret* s : {&a.state(), &a.nonce(), &a.code_verifier()}) {
        const std::string_view t = s->expose();
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string_view::npos);
        for (std::size_t chunk = 0; chunk < t.size(); chunk += 32) {
            EXPECT_EQ(t[chunk + 12], '4');
            EXPECT_NE(std::string_view("89ab").find(t[chunk + 16]), std::string_view::npos);
        }
    }
    EXPECT_EQ(a.state().expose().size(), 64u);
    EXPECT_EQ(a.nonce().expose().size(), 64u);
    EXPECT_EQ(a.code_verifier().expose().size(), 128u);
}

TEST(PendingAuthorization, BuildsTheAuthorizationUrlOfEachClient) {
    const PendingAuthorization app = begun();
    const std::string challenge = pkce_challenge(app.code_verifier().expose());
    EXPECT_EQ(app.authorization_url(kAuthEndpoints)->href(),
              "https://auth.test/api/accounts/authorize?client_id=client-1&response_type=code"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fauth%2Fcallback"
              "&scope=openid+profile+email+offline_access+resource.invoke+chatgpt.tokens.use.direct&state=" +
                  std::string(app.state().expose()) + "&nonce=" + std::string(app.nonce().expose()) +
                  "&code_challenge_method=S256&code_challenge=" + challenge +
                  "&resource=https%3A%2F%2Fapi.test%2Fv1%2F&ext_agent_host_id=urn%3Auuid%3A9f0c2a4e-3b1d-4c5e-8f7a-"
                  "0123456789ab");
    const PendingAuthorization codex = begun(true);
    const std::string url = codex.authorization_url(kAuthEndpoints)->href();
    EXPECT_TRUE(url.starts_with("https://auth.test/oauth/authorize?client_id=client-1&"));
    EXPECT_NE(url.find("&scope=openid+profile+email+offline_access&"), std::string::npos);
    EXPECT_TRUE(url.ends_with("&originator=tavik&prompt=login"));
    EXPECT_EQ(url.find("resource="), std::string::npos);
    EXPECT_EQ(url.find("ext_agent_host_id"), std::string::npos);
    EXPECT_FALSE(begun().authorization_url(ProviderEndpoints{.auth_origin = "not a url"}).has_value());
}

TEST(PendingAuthorization, ChecksTheCallbackInOrder) {
    enum Kind { Ok, Unverified, Expired, Declined, Incomplete };
    const struct {
        const char* name;
        std::string suffix;  // after "?state=<right state>" unless `whole` is set
        const char* whole = nullptr;
        std::uint64_t at = kStart + 10;
        Kind kind;
    } table[] = {
        {"code", "&code=abc", nullptr, kStart + 10, Ok},
        {"599 s later", "&code=abc", nullptr, kStart + 599, Ok},
        {"600 s later", "&code=abc", nullptr, kStart + 600, Expired},
        {"before the attempt", "&code=abc", nullptr, kStart - 1, Expired},
        {"wrong state", "", "http://127.0.0.1:4321/auth/callback?state=x&error=access_denied", kStart, Unverified},
        {"no state", "", "http://127.0.0.1:4321/auth/callback?code=abc", kStart, Unverified},
        {"no parameters", "", "http://127.0.0.1:4321/auth/callback", kStart, Unverified},
        {"another port", "", "http://127.0.0.1:4322/auth/callback?code=abc", kStart, Unverified},
        {"a fragment", "&code=abc#x", nullptr, kStart, Unverified},
        {"declined", "&error=access_denied", nullptr, kStart, Declined},
        {"other error", "&error=server_error&code=abc", nullptr, kStart, Incomplete},
        {"empty code", "&code=", nullptr, kStart, Unverified},
        {"state twice", "&code=abc&state=x", nullptr, kStart, Unverified},
        {"own client id", "&code=abc&client_id=client-1", nullptr, kStart, Ok},
        {"another client id", "&code=abc&client_id=client-2", nullptr, kStart, Unverified},
        {"own issuer", "&code=abc&iss=https%3A%2F%2Fauth.test", nullptr, kStart, Ok},
        {"another issuer", "&code=abc&iss=https%3A%2F%2Fevil.test", nullptr, kStart, Unverified},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        PendingAuthorization attempt = begun();
        const std::string url = c.whole != nullptr ? std::string(c.whole) : callback(attempt, c.suffix);
        auto grant = PendingAuthorization::consume(std::move(attempt), url, c.at, kAuthEndpoints);
        if (c.kind == Ok) {
            ASSERT_TRUE(grant.has_value());
            EXPECT_EQ(grant->code.expose(), "abc");
            continue;
        }
        const AuthorizationError want[] = {AuthorizationError::NotConfigured, AuthorizationError::Unverified,
                                           AuthorizationError::Expired, AuthorizationError::Declined,
                                           AuthorizationError::Incomplete};
        ASSERT_FALSE(grant.has_value());
        EXPECT_EQ(grant.error(), want[c.kind]);
    }
}

TEST(CodeGrant, FormCarriesTheVerifierAndNeverTheNonce) {
    PendingAuthorization app = begun();
    const std::string verifier(app.code_verifier().expose());
    const std::string nonce(app.nonce().expose());
    const std::string url = callback(app, "&code=a+b%2F");
    CodeGrant grant = PendingAuthorization::consume(std::move(app), url, kStart, kAuthEndpoints).value();
    EXPECT_EQ(grant.nonce.expose(), nonce);
    EXPECT_EQ(grant.token_form(kAuthEndpoints),
              "grant_type=authorization_code&client_id=client-1&code=a+b%2F&code_verifier=" + verifier +
                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fauth%2Fcallback&resource=https%3A%2F%2Fapi.test%2Fv1%2F");
    PendingAuthorization codex = begun(true);
    const std::string codex_url = callback(codex, "&code=c");
    const std::string form =
        PendingAuthorization::consume(std::move(codex), codex_url, kStart, kAuthEndpoints)->token_form(kAuthEndpoints);
    EXPECT_EQ(form.find("resource="), std::string::npos);
    EXPECT_EQ(form.find(nonce), std::string::npos);
}

TEST(SubscriptionSecret, IsEmptyOnceMovedOrWiped) {
    Secret a("token");
    Secret b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved secret is wiped, not left over
    EXPECT_EQ(b.expose(), "token");
    b.wipe();
    EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace tavik::subscription_runtime
