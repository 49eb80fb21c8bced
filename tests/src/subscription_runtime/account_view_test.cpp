#include "subscription_runtime/account_view.hpp"

#include <gtest/gtest.h>

namespace tavik::subscription_runtime {
namespace {

const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const std::string kD(64, 'd');

StoreSnapshot snapshot() {
    StoreSnapshot s;
    s.host_id = "urn:uuid:x";
    s.revision = 9;
    s.intent_epoch = 4;
    s.active = kB;
    s.accounts = {{kA, {.issuer = "i", .client_id = "c", .subject = "s1", .email = "a@example.com"}, ConnectionPhase::RefreshPending},
                  {kB, {.issuer = "i", .client_id = "c", .subject = "s2"}, ConnectionPhase::SignedOut}};
    s.external = {{kD, ExternalAccount{"d@example.com", false}}, {kC, ExternalAccount{std::nullopt, true}}};
    return s;
}

TEST(AccountViewTest, StoredAccountsComeFirstThenExternalOnesByKey) {
    const AccountsView view = AccountsView::from(snapshot());
    EXPECT_EQ(accounts_view_value(view).dump(),
              R"({"accounts":[{"email":"a@example.com","key":")" + kA + R"(","phase":"refresh_pending"},)"
              R"({"email":null,"key":")" + kB + R"(","phase":"signed_out"},)"
              R"({"email":null,"key":")" + kC + R"(","phase":"ready"},)"
              R"({"email":"d@example.com","key":")" + kD + R"(","phase":"signed_out"}],)"
              R"("active":")" + kB + R"(","intent_epoch":4,"revision":9})");
    EXPECT_EQ(accounts_view_value(AccountsView::from(StoreSnapshot{})).dump(),
              R"({"accounts":[],"active":null,"intent_epoch":0,"revision":0})");
}

TEST(AccountViewTest, AConnectedExternalAccountNeedsItsCodexLogin) {
    struct Case {
        const char* name;
        std::optional<std::string> login;
        ConnectionPhase connected_phase;
    };
    const std::vector<Case> cases = {
        {"its login is present", kC, ConnectionPhase::Ready},
        {"no login", std::nullopt, ConnectionPhase::ReauthenticationRequired},
        {"another account's login", kA, ConnectionPhase::ReauthenticationRequired},
    };
    for (const Case& c : cases) {
        const AccountsView view = AccountsView::with_external_source(AccountsView::from(snapshot()), snapshot(), c.login);
        EXPECT_EQ(view.accounts[0].phase, ConnectionPhase::RefreshPending) << c.name;
        EXPECT_EQ(view.accounts[1].phase, ConnectionPhase::SignedOut) << c.name;
        EXPECT_EQ(view.accounts[2].phase, c.connected_phase) << c.name;
        EXPECT_EQ(view.accounts[3].phase, ConnectionPhase::SignedOut) << c.name << ": not connected";
    }
}

}  // namespace
}  // namespace tavik::subscription_runtime
