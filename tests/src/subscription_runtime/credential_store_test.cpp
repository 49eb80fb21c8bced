#include "subscription_runtime/credential_store.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "subscription_runtime/provider_endpoints.hpp"
#include "utils/hash.hpp"

namespace tavik::subscription_runtime {
namespace {

namespace fs = std::filesystem;

const ProviderEndpoints kStoreEndpoints{.auth_origin = "https://auth.test"};
constexpr std::uint64_t kStoreNow = 1'900'000'000;

Connection login(std::string subject, std::uint64_t expires_at = kStoreNow + 3600, std::string access = "at-1") {
    return Connection{
        VerifiedIdentity{.issuer = "https://auth.test", .client_id = "client-1", .subject = std::move(subject)},
        TokenSet{Secret(std::move(access)), Secret("rt"), Secret("it"), {"resource.invoke", "chatgpt.tokens.use.direct"},
                 expires_at}};
}

class CredentialStoreTest : public testing::Test {
protected:
    void SetUp() override {
        std::string t = testing::TempDir() + "tavik-store-XXXXXX";
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        root_ = t;
        store_ = CredentialStore{root_ / "subscriptions" / "scope", "app.tavik", &kStoreEndpoints};
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string file_text() const {
        std::ifstream in(store_.directory / "connections");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::uint64_t epoch() { return store_.snapshot().value().intent_epoch; }
    fs::path root_;
    CredentialStore store_;
};

TEST_F(CredentialStoreTest, CreatesTheDocumentOnFirstUseAndKeepsItsHostId) {
    const StoreSnapshot first = store_.snapshot().value();
    EXPECT_TRUE(first.host_id.starts_with("urn:uuid:"));
    EXPECT_EQ(first.revision, 0u);
    EXPECT_EQ(first.intent_epoch, 0u);
    EXPECT_TRUE(first.accounts.empty());
    EXPECT_EQ(first.active, std::nullopt);
    EXPECT_EQ(store_.snapshot().value().host_id, first.host_id);
    struct stat st {};
    ASSERT_EQ(::stat((store_.directory / "connections").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CredentialStoreTest, RefusesABlankNamespaceOrAnotherOnesDocument) {
    for (const char* blank : {"", "  \t"}) {
        CredentialStore bad = store_;
        bad.namespace_ = blank;
        EXPECT_EQ(bad.snapshot().error().kind, CredentialErrorKind::Untrusted);
        EXPECT_FALSE(fs::exists(store_.directory / "connections"));
    }
    ASSERT_TRUE(store_.snapshot().has_value());
    CredentialStore other = store_;
    other.namespace_ = "other.app";
    EXPECT_EQ(other.snapshot().error().kind, CredentialErrorKind::Untrusted);
}

TEST_F(CredentialStoreTest, AnUnreadableDocumentFailsEveryOperationAndIsLeftAsItIs) {
    ASSERT_TRUE(private_file::prepare_directory(store_.directory).has_value());
    ASSERT_TRUE(private_file::write(store_.directory / "connections", "{\"version\":1, torn").has_value());
    const std::string before = file_text();
    const std::string key = profile_key(login("user-a").identity);
    EXPECT_EQ(store_.snapshot().error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(store_.commit_login(login("user-a"), 0, true).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(store_.begin_refresh({key, std::nullopt, kStoreNow}).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(store_.clear_account(key, 0, true).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(store_.advance_intent(0).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(store_.select_account(key, 0).error().kind, CredentialErrorKind::Untrusted);
    EXPECT_EQ(file_text(), before);
}

TEST_F(CredentialStoreTest, AppliesUserActionsOnlyAtTheEpochTheyWereDecidedOn) {
    EXPECT_EQ(store_.commit_login(login("user-a"), 5, true).error().kind, CredentialErrorKind::IntentChanged);
    EXPECT_EQ(store_.snapshot()->revision, 0u);

    Connection no_scope = login("user-a");
    no_scope.tokens.scopes = {"chatgpt.tokens.use.direct"};
    EXPECT_EQ(store_.commit_login(no_scope, 0, true).error().kind, CredentialErrorKind::Untrusted);

    const StoreSnapshot after = store_.commit_login(login("user-a"), 0, true).value();
    const std::string key = profile_key(login("user-a").identity);
    EXPECT_EQ(after.revision, 1u);
    EXPECT_EQ(after.intent_epoch, 1u);
    EXPECT_EQ(after.active, key);
    ASSERT_EQ(after.accounts.size(), 1u);
    EXPECT_EQ(after.accounts[0].phase, ConnectionPhase::Ready);

    EXPECT_TRUE(store_.advance_intent(1).has_value());
    EXPECT_EQ(store_.advance_intent(1).error().kind, CredentialErrorKind::IntentChanged);

    EXPECT_EQ(store_.clear_account(std::string(64, '0'), 2, false).error().kind,
              CredentialErrorKind::ReconnectRequired);
    EXPECT_EQ(store_.snapshot()->intent_epoch, 2u);

    const Disconnected out = store_.clear_account(key, 2, false).value();
    ASSERT_TRUE(out.removed.has_value());
    EXPECT_EQ(out.removed->tokens.access_token.expose(), "at-1");
    EXPECT_EQ(out.snapshot.accounts[0].phase, ConnectionPhase::SignedOut);
    EXPECT_EQ(out.snapshot.active, std::nullopt);
    EXPECT_EQ(out.snapshot.intent_epoch, 3u);
    EXPECT_EQ(store_.select_account(key, 3).error().kind, CredentialErrorKind::ReconnectRequired);
    EXPECT_EQ(file_text().find("at-1"), std::string::npos);  // signed out: the tokens are gone from disk
}

TEST_F(CredentialStoreTest, SelectsAConnectedExternalAccount) {
    ASSERT_TRUE(store_.snapshot().has_value());
    Document d = read_document(file_text()).value();
    d.external[std::string(64, 'c')] = ExternalAccount{"x@example.com", true};
    d.external[std::string(64, 'd')] = ExternalAccount{std::nullopt, false};
    ASSERT_TRUE(store_.persist(d).has_value());
    EXPECT_EQ(store_.select_account(std::string(64, 'c'), 0)->active, std::string(64, 'c'));
    EXPECT_EQ(store_.select_account(std::string(64, 'd'), 1).error().kind, CredentialErrorKind::ReconnectRequired);
    // Signing an outside account out only marks it disconnected; its entry stays.
    const Disconnected out = store_.clear_account(std::string(64, 'c'), 1, false).value();
    EXPECT_FALSE(out.snapshot.external.at(std::string(64, 'c')).connected);
    EXPECT_EQ(out.snapshot.active, std::nullopt);
    EXPECT_FALSE(out.removed.has_value());
}

TEST_F(CredentialStoreTest, RefreshesOnlyWhenDueOrRejectedAndOncePerLease) {
    const std::string key = profile_key(login("user-a").identity);
    EXPECT_EQ(store_.begin_refresh({key.substr(1), std::nullopt, kStoreNow}).error().kind,
              CredentialErrorKind::ReconnectRequired);
    EXPECT_FALSE(fs::exists(store_.directory / (".refresh-" + key.substr(1))));

    ASSERT_TRUE(store_.commit_login(login("user-a", kStoreNow + 61), 0, true).has_value());
    auto current = store_.begin_refresh({key, std::nullopt, kStoreNow});
    ASSERT_TRUE(current.has_value());
    EXPECT_TRUE(std::holds_alternative<RefreshCurrent>(*current));

    auto due = store_.begin_refresh({key, std::nullopt, kStoreNow + 1});
    ASSERT_TRUE(due.has_value());
    ASSERT_TRUE(std::holds_alternative<RefreshLease>(*due));
    RefreshLease lease = std::get<RefreshLease>(std::move(*due));
    EXPECT_EQ(lease.tokens.access_token.expose(), "at-1");
    EXPECT_EQ(store_.snapshot()->accounts[0].phase, ConnectionPhase::RefreshPending);
    EXPECT_EQ(store_.snapshot()->intent_epoch, 1u);  // a refresh is no user action

    // The refresh lock keeps other processes out for the whole exchange.
    const std::string try_lock = "flock -n '" + (store_.directory / (".refresh-" + key)).string() + "' true";
    EXPECT_NE(std::system(try_lock.c_str()), 0);
    const Connection stored = store_.finish_refresh(std::move(lease), login("user-a", kStoreNow + 7200, "at-2")).value();
    EXPECT_EQ(stored.tokens.access_token.expose(), "at-2");
    EXPECT_EQ(std::system(try_lock.c_str()), 0);

    // The rejected token is still the stored one: refresh whatever the expiry.
    auto rejected = store_.begin_refresh({key, utils::sha256_hex("at-2"), kStoreNow});
    ASSERT_TRUE(rejected.has_value());
    ASSERT_TRUE(std::holds_alternative<RefreshLease>(*rejected));
    // Dropped without finishing: the old tokens are gone, a new sign-in is needed.
    rejected->emplace<RefreshCurrent>();
    EXPECT_EQ(store_.snapshot()->accounts[0].phase, ConnectionPhase::RefreshPending);
    EXPECT_EQ(store_.begin_refresh({key, std::nullopt, kStoreNow}).error().kind,
              CredentialErrorKind::ReconnectRequired);
}

TEST_F(CredentialStoreTest, ARefreshOvertakenBySignOutHandsTheReplacementBack) {
    const std::string key = profile_key(login("user-a").identity);
    ASSERT_TRUE(store_.commit_login(login("user-a", kStoreNow), 0, true).has_value());
    auto start = store_.begin_refresh({key, std::nullopt, kStoreNow});
    ASSERT_TRUE(start.has_value());
    RefreshLease lease = std::get<RefreshLease>(std::move(*start));
    ASSERT_TRUE(store_.clear_account(key, 1, false).has_value());

    EXPECT_EQ(store_.finish_refresh(RefreshLease{lease.identity, lease.tokens, lease.lease, {}},
                                    login("user-b"))
                  .error()
                  .kind,
              CredentialErrorKind::AccountMismatch);
    auto finished = store_.finish_refresh(std::move(lease), login("user-a", kStoreNow + 3600, "at-2"));
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().kind, CredentialErrorKind::Superseded);
    ASSERT_NE(finished.error().replacement, nullptr);
    EXPECT_EQ(finished.error().replacement->tokens.access_token.expose(), "at-2");
    EXPECT_EQ(store_.snapshot()->accounts[0].phase, ConnectionPhase::SignedOut);
}

}  // namespace
}  // namespace tavik::subscription_runtime
