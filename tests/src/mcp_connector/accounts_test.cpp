#include "mcp_connector/accounts.hpp"

#include <gtest/gtest.h>

namespace tavik::mcp_connector {
namespace {

ConnectorCredential signed_in(std::optional<std::string> account, std::string token = "at") {
    return {.client_id = "cid",
            .token_endpoint = "https://auth.test/token",
            .resource = "https://mcp.test/mcp",
            .access_token = std::move(token),
            .refresh_token = "rt",
            .expires_at = 100,
            .account = std::move(account)};
}

ConnectorCredential signed_out(std::string account) {
    ConnectorCredential c = signed_in(std::move(account), "");
    c.refresh_token.reset();
    c.expires_at.reset();
    return c;
}

TEST(SameIdentity, EmailIgnoresAsciiCaseSubjectsDoNot) {
    struct Case { std::string_view a, b; bool same; };
    const Case cases[] = {
        {"Ann@Example.com", "ann@example.com", true},
        {"subject:Abc", "subject:abc", false},
        {"subject:abc", "subject:abc", true},
        {"subject:abc", "SUBJECT:abc", false},
        {"\xc3\x84@x", "\xc3\xa4@x", false},  // only ASCII letters fold
        {"a@x", "a@x ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_identity(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(ConnectorAccountsSignIn, AddsRevivesAndReauthenticates) {
    ConnectorAccounts accounts;
    const std::string ann = accounts.sign_in(signed_in("ann@x.test"), std::nullopt).value();
    EXPECT_EQ(ann.size(), 36u);
    EXPECT_EQ(utils::Uuid::parse(ann)->version(), 4);
    const std::string bob = accounts.sign_in(signed_in("bob@x.test"), std::nullopt).value();
    EXPECT_EQ(accounts.active, bob);  // adding selects

    // The same identity in another case is the same account.
    accounts.entries[0].info.label = "work";
    ASSERT_TRUE(accounts.disconnect(ann).has_value());
    EXPECT_EQ(accounts.sign_in(signed_in("ANN@x.test", "at2"), std::nullopt).value(), ann);
    ASSERT_EQ(accounts.entries.size(), 2u);
    EXPECT_EQ(accounts.entries[0].credential.access_token, "at2");
    EXPECT_EQ(accounts.entries[0].info.label, "work");
    EXPECT_EQ(accounts.active, ann);

    // Re-authenticating a named account leaves the active one alone.
    EXPECT_EQ(accounts.sign_in(signed_in("bob@x.test", "at3"), bob).value(), bob);
    EXPECT_EQ(accounts.active, ann);
    EXPECT_EQ(accounts.entries[1].credential.access_token, "at3");
}

TEST(ConnectorAccountsSignIn, RefusalsChangeNothing) {
    ConnectorAccounts accounts;
    const std::string ann = accounts.sign_in(signed_in("ann@x.test"), std::nullopt).value();
    const ConnectorAccounts before = accounts;
    struct Case { ConnectorCredential credential; std::optional<std::string> key; std::string error; };
    const Case cases[] = {
        {signed_out("c@x.test"), std::nullopt, "sign-in returned no connected account"},
        {signed_in(std::nullopt), std::nullopt, "the provider did not identify this account"},
        {signed_in("   "), std::nullopt, "the provider did not identify this account"},
        {signed_in("ann@x.test"), "gone", "saved account was removed during sign-in"},
        {signed_in("other@x.test"), ann, "sign in with the saved account to re-authenticate it"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accounts.sign_in(c.credential, c.key).error(), c.error);
        EXPECT_EQ(accounts, before);
    }
}

TEST(ConnectorAccountsChanges, ActiveMarkMovesToTheFirstConnected) {
    ConnectorAccounts accounts;
    accounts.entries = {{"a", signed_in("a@x"), {}}, {"b", signed_out("b@x"), {}}, {"c", signed_in("c@x"), {}}};
    accounts.active = "a";
    EXPECT_EQ(accounts.select("b").error(), "re-authenticate this account before selecting it");
    EXPECT_EQ(accounts.select("z").error(), "saved account not found");
    ASSERT_TRUE(accounts.disconnect("a").has_value());
    EXPECT_EQ(accounts.active, "c");
    EXPECT_EQ(accounts.entries[0].credential, signed_out("a@x"));
    ASSERT_TRUE(accounts.disconnect("c").has_value());
    EXPECT_EQ(accounts.active, std::nullopt);

    ConnectorAccounts twice;
    twice.entries = {{"k", signed_in("1@x"), {}}, {"legacy", signed_in("2@x"), {}}, {"k", signed_in("3@x"), {}}};
    twice.active = "k";
    twice.legacy_account = "legacy";
    ASSERT_TRUE(twice.remove("k").has_value());
    ASSERT_EQ(twice.entries.size(), 1u);
    EXPECT_EQ(twice.active, "legacy");
    ASSERT_TRUE(twice.remove("legacy").has_value());
    EXPECT_EQ(twice.active, std::nullopt);
    EXPECT_EQ(twice.legacy_account, "legacy");
    EXPECT_EQ(twice.remove("legacy").error(), "saved account not found");
}

TEST(ConnectorAccountsChanges, RefreshRefusesAChangedAccount) {
    ConnectorAccounts accounts;
    accounts.entries = {{"a", signed_in("a@x", "old"), {}}};
    EXPECT_EQ(refresh(accounts, "a", "older", signed_in("a@x", "new")).error(),
              "saved account changed during token refresh; retry");
    EXPECT_EQ(accounts.entries[0].credential.access_token, "old");
    ASSERT_TRUE(refresh(accounts, "a", "old", signed_in("a@x", "new")).has_value());
    EXPECT_EQ(accounts.entries[0].credential.access_token, "new");
    ASSERT_TRUE(accounts.disconnect("a").has_value());
    EXPECT_EQ(refresh(accounts, "a", "new", signed_in("a@x")).error(),
              "saved account changed during token refresh; retry");
    EXPECT_EQ(refresh(accounts, "b", "new", signed_in("a@x")).error(), "saved account was removed");
}

TEST(ConnectorAccountsChanges, RefreshWritesOnlyTheRenewedTokens) {
    // The identity lookup pinned the account while the token request ran;
    // the refresh began from the credential as it was before.
    ConnectorAccounts accounts;
    accounts.entries = {{"a", signed_in("provider-7", "old"), {}}};
    ConnectorCredential renewed = signed_in("a@x", "new");
    renewed.refresh_token = "rt-2";
    renewed.expires_at = 200;
    ASSERT_TRUE(refresh(accounts, "a", "old", renewed).has_value());
    const ConnectorCredential& stored = accounts.entries[0].credential;
    EXPECT_EQ(stored.account, "provider-7");
    EXPECT_EQ(stored.access_token, "new");
    EXPECT_EQ(stored.refresh_token, "rt-2");
    EXPECT_EQ(stored.expires_at, 200);
}

TEST(ConnectorAccountsChanges, InfoUpdatePinsIdentityOnlyForRunwayAndKling) {
    const auto make = [](std::optional<std::string> account) {
        ConnectorAccounts accounts;
        accounts.entries = {{"a", signed_in(std::move(account)), {.label = "L", .provider_id = "old",
                                                                  .provider_name = "Team"}}};
        return accounts;
    };
    const InfoUpdate found{.label = std::nullopt, .provider_id = "p-1", .provider_name = std::nullopt};

    auto higgsfield = make("ann@x");
    EXPECT_EQ(update_info(higgsfield, ConnectorId::higgsfield, "a", found).value(),
              (AccountInfo{.label = "L", .provider_id = "p-1", .provider_name = std::nullopt}));
    EXPECT_EQ(higgsfield.entries[0].credential.account, "ann@x");

    auto kling = make("ann@x");
    const auto before = kling;
    EXPECT_EQ(update_info(kling, ConnectorId::kling, "a", found).error(), "account changed during identity lookup");
    EXPECT_EQ(kling, before);

    auto fresh_kling = make(std::nullopt);
    const InfoUpdate relabel{.label = std::optional<std::string>(), .provider_id = "p-1", .provider_name = "N"};
    EXPECT_EQ(update_info(fresh_kling, ConnectorId::kling, "a", relabel).value(),
              (AccountInfo{.label = std::nullopt, .provider_id = "p-1", .provider_name = "N"}));
    EXPECT_EQ(fresh_kling.entries[0].credential.account, "p-1");
    EXPECT_EQ(update_info(fresh_kling, ConnectorId::kling, "b", relabel).error(), "saved account not found");
}

TEST(ConnectorAccountsFile, ReadsBothFormsAndWritesEveryKey) {
    const std::string credential =
        R"({"client_id":"cid","token_endpoint":"https://auth.test/token","resource":"https://mcp.test/mcp",)"
        R"("access_token":"at","refresh_token":"rt","expires_at":100,"account":"a@x"})";
    const auto older = ConnectorAccounts::decode(credential).value();
    ASSERT_EQ(older.entries.size(), 1u);
    EXPECT_EQ(older.entries[0], (SavedAccount<ConnectorCredential>{"legacy", signed_in("a@x"), {}}));
    EXPECT_EQ(older.active, "legacy");
    EXPECT_EQ(older.legacy_account, "legacy");
    EXPECT_EQ(tavik::json::to_text(older).value(),
              R"({"active":"legacy","entries":[{"key":"legacy","credential":)" + credential +
                  R"(,"info":{"label":null,"provider_id":null,"provider_name":null}}],"legacy_account":"legacy"})");

    const std::string with_entries = credential.substr(0, credential.size() - 1) + R"(,"entries":[]})";
    EXPECT_EQ(ConnectorAccounts::decode(with_entries).value(), ConnectorAccounts{});
    const auto minimal = ConnectorAccounts::decode(
        R"({"entries":[{"key":"k","credential":{"client_id":"c","token_endpoint":"t","resource":"r",)"
        R"("access_token":"","extra":1}}],"future":true})");
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    EXPECT_EQ(minimal->entries[0].info, AccountInfo{});

    const std::string neither =
        "read connector accounts: data did not match any variant of untagged enum AccountsFile";
    struct Case { std::string bytes; std::string error_start; };
    const Case cases[] = {
        {R"({"entries":[{"credential":{}}]})", neither},
        {"[]", neither},
        {"{\"entries\":[]} x", "read connector accounts: "},
        {"{", "read connector accounts: "},
    };
    for (const auto& c : cases) {
        const auto got = ConnectorAccounts::decode(c.bytes);
        ASSERT_FALSE(got.has_value()) << c.bytes;
        EXPECT_TRUE(got.error().starts_with(c.error_start)) << got.error();
    }
}

}  // namespace
}  // namespace tavik::mcp_connector
