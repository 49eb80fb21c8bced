#include "subscription_runtime/credential_document.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "subscription_runtime/provider_endpoints.hpp"

namespace tavik::subscription_runtime {
namespace {

const ProviderEndpoints kDocumentEndpoints{.auth_origin = "https://auth.test"};
constexpr const char* kDocumentHost = "urn:uuid:9f0c2a4e-3b1d-4c5e-8f7a-0123456789ab";

VerifiedIdentity identity(std::string subject, std::optional<std::string> codex = std::nullopt) {
    return VerifiedIdentity{.issuer = "https://auth.test",
                            .client_id = "client-1",
                            .subject = std::move(subject),
                            .email = "a@example.com",
                            .codex_account = std::move(codex)};
}

TokenSet tokens(std::vector<std::string> scopes = {"openid", "resource.invoke", "chatgpt.tokens.use.direct"}) {
    return TokenSet{Secret("at"), Secret("rt"), Secret("it"), std::move(scopes), 2'000'000'000};
}

Document document() {
    Document d{.namespace_ = "ns", .host_id = kDocumentHost, .revision = 3, .intent_epoch = 2};
    const VerifiedIdentity a = identity("user-a");
    d.accounts[profile_key(a)] = Account{a, Ready{tokens()}};
    d.active = profile_key(a);
    return d;
}

TEST(ProfileKey, MatchesTheFixedVectorAndSeparatesClients) {
    EXPECT_EQ(profile_key(VerifiedIdentity{.issuer = "a", .client_id = "b", .subject = "c"}),
              "bd735517dea8b04bba91d58ed956ea9ce3296d2f39b4a6e1103884815dd71d0d");
    // Length prefixes keep ("ab", "c") and ("a", "bc") apart.
    EXPECT_NE(profile_key(VerifiedIdentity{.issuer = "a", .client_id = "bc", .subject = "d"}),
              profile_key(VerifiedIdentity{.issuer = "ab", .client_id = "c", .subject = "d"}));
    VerifiedIdentity codex = identity("user-a", "acct_1");
    EXPECT_EQ(profile_key(codex), codex_identity_key("user-a", "acct_1"));
    codex.client_id = "other";  // a Codex key names the ChatGPT account, whatever the client
    EXPECT_EQ(profile_key(codex), codex_identity_key("user-a", "acct_1"));
}

TEST(CredentialDocument, RoundTripsAndFillsTheOptionalMembers) {
    Document d = document();
    const VerifiedIdentity b = identity("user-b");
    d.accounts[profile_key(b)] = Account{b, RefreshPending{"6f1c1f5e-2d0b-4f4a-9d54-3a1b2c3d4e5f"}};
    const VerifiedIdentity c = identity("user-c");
    d.accounts[profile_key(c)] = Account{c, SignedOut{}};
    d.external[std::string(64, 'e')] = ExternalAccount{"x@example.com", true};
    const std::string text = write_document(d).value();
    auto back = read_document(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(write_document(*back).value(), text);
    EXPECT_TRUE(back->validate("ns", kDocumentEndpoints));

    const std::string bare = R"({"version":1,"namespace":"ns","host_id":")" + std::string(kDocumentHost) +
                             R"(","revision":0,"intent_epoch":0,"accounts":{}})";
    auto read = read_document(bare);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(write_document(*read).value(),
              R"({"version":1,"namespace":"ns","host_id":")" + std::string(kDocumentHost) +
                  R"(","revision":0,"intent_epoch":0,"active":null,"accounts":{},"external":{}})");
}

TEST(CredentialDocument, RefusesTextThatDoesNotReadWhole) {
    const std::string key = profile_key(identity("user-a"));
    const std::string head = R"({"version":1,"namespace":"ns","host_id":")" + std::string(kDocumentHost) +
                             R"(","revision":0,"intent_epoch":0,"accounts":{")" + key + R"(":{"identity":)" +
                             R"({"issuer":"https://auth.test","client_id":"client-1","subject":"user-a"},"state":)";
    const struct {
        const char* name;
        std::string state;
        bool reads;
    } table[] = {
        {"signed out", R"({"phase":"signed_out"})", true},
        {"value before phase", R"({"value":"6f1c1f5e-2d0b-4f4a-9d54-3a1b2c3d4e5f","phase":"refresh_pending"})", true},
        {"unknown phase", R"({"phase":"refreshing"})", false},
        {"ready without value", R"({"phase":"ready"})", false},
        {"phase twice", R"({"phase":"signed_out","phase":"ready"})", false},
        {"token twice",
         R"({"phase":"ready","value":{"access_token":"a","access_token":"b","refresh_token":"r","id_token":"i",)"
         R"("scopes":[],"expires_at":1}})",
         false},
        {"negative expiry",
         R"({"phase":"ready","value":{"access_token":"a","refresh_token":"r","id_token":"i","scopes":[],"expires_at":-1}})",
         false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        auto d = read_document(head + c.state + "}}}");
        EXPECT_EQ(d.has_value(), c.reads);
        if (!d) { EXPECT_EQ(d.error().kind, CredentialErrorKind::Untrusted); }
    }
    EXPECT_FALSE(read_document("not json"));
    EXPECT_FALSE(read_document(R"({"version":4294967296,"namespace":"ns"})"));
}

TEST(CredentialDocument, ValidatesEveryAccountAgainstItsKeyAndTokens) {
    const struct {
        const char* name;
        std::function<void(Document&)> change;
        bool valid;
    } table[] = {
        {"as made", [](Document&) {}, true},
        {"version 2", [](Document& d) { d.version = 2; }, false},
        {"another namespace", [](Document& d) { d.namespace_ = "other"; }, false},
        {"version-1 host id", [](Document& d) { d.host_id = "urn:uuid:9f0c2a4e-3b1d-1c5e-8f7a-0123456789ab"; }, false},
        {"upper-case key",
         [](Document& d) {
             auto node = d.accounts.extract(d.accounts.begin());
             std::string key = node.key();
             for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             node.key() = key;
             d.accounts.insert(std::move(node));
             d.active.reset();
         },
         false},
        {"no direct scope",
         [](Document& d) { std::get<Ready>(d.accounts.begin()->second.state).tokens.scopes = {"resource.invoke"}; },
         false},
        {"no direct scope while signed out",
         [](Document& d) { d.accounts.begin()->second.state = SignedOut{}; },
         true},
        {"codex account needs no scopes",
         [](Document& d) {
             const VerifiedIdentity codex = identity("user-x", "acct_1");
             d.accounts[profile_key(codex)] = Account{codex, Ready{tokens({})}};
         },
         true},
        {"codex account with a dot",
         [](Document& d) {
             const VerifiedIdentity codex = identity("user-x", "acct.1");
             d.accounts[profile_key(codex)] = Account{codex, Ready{tokens()}};
         },
         false},
        {"another issuer",
         [](Document& d) {
             VerifiedIdentity other = identity("user-x");
             other.issuer = "https://evil.test";
             d.accounts[profile_key(other)] = Account{other, SignedOut{}};
         },
         false},
        {"empty access token",
         [](Document& d) { std::get<Ready>(d.accounts.begin()->second.state).tokens.access_token = Secret(); },
         false},
        {"external key also stored",
         [](Document& d) { d.external[d.accounts.begin()->first] = ExternalAccount{std::nullopt, true}; },
         false},
        {"external e-mail of 321 bytes",
         [](Document& d) { d.external[std::string(64, 'e')] = ExternalAccount{std::string(321, 'x'), true}; },
         false},
        {"external e-mail with a line feed",
         [](Document& d) { d.external[std::string(64, 'e')] = ExternalAccount{"a\nb", true}; },
         false},
        {"active external, connected",
         [](Document& d) {
             d.external[std::string(64, 'E')] = ExternalAccount{std::nullopt, true};
             d.active = std::string(64, 'E');
         },
         true},
        {"active external, not connected",
         [](Document& d) {
             d.external[std::string(64, 'e')] = ExternalAccount{std::nullopt, false};
             d.active = std::string(64, 'e');
         },
         false},
        {"active names nothing", [](Document& d) { d.active = std::string(64, '0'); }, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        Document d = document();
        c.change(d);
        EXPECT_EQ(d.validate("ns", kDocumentEndpoints), c.valid);
    }
}

TEST(CredentialDocument, GivesConnectionsOnlyOfReadyAccounts) {
    Document d = document();
    const std::string ready_key = d.accounts.begin()->first;
    const VerifiedIdentity b = identity("user-b");
    d.accounts[profile_key(b)] = Account{b, SignedOut{}};
    d.external[std::string(64, 'e')] = ExternalAccount{std::nullopt, true};
    EXPECT_EQ(d.connection(ready_key)->tokens.access_token.expose(), "at");
    for (const std::string& key : {profile_key(b), std::string(64, 'e'), std::string(64, '0')}) {
        EXPECT_EQ(d.connection(key).error().kind, CredentialErrorKind::ReconnectRequired);
    }
    const StoreSnapshot s = d.snapshot();
    ASSERT_EQ(s.accounts.size(), 2u);
    EXPECT_LT(s.accounts[0].key, s.accounts[1].key);
    EXPECT_EQ(s.intent_epoch, 2u);
    EXPECT_EQ(s.external.size(), 1u);
}

TEST(CredentialError, NamesTheStepAndTheErrorClass) {
    EXPECT_EQ(CredentialError::io("open lock", EACCES).message(),
              "Credential storage failed during open lock: PermissionDenied");
    EXPECT_EQ(errno_kind_name(EOPNOTSUPP), "Unsupported");
    EXPECT_EQ(errno_kind_name(EWOULDBLOCK), "WouldBlock");
    EXPECT_EQ(errno_kind_name(ENXIO), "Uncategorized");
}

}  // namespace
}  // namespace tavik::subscription_runtime
