#include "subscription_runtime/runtime.hpp"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "subscription_runtime/authorization.hpp"
#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/unix_clock.hpp"
#include "support/openai/authorization_server.hpp"
#include "token_minting.hpp"
#include "utils/hash.hpp"

namespace tavik::subscription_runtime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Kind = RuntimeError::Kind;
using Server = test::AuthorizationServerStandIn;
// RFC 7636 Appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr const char* kClaimKey = "https://api.test/auth";

template <typename T>
T run(runtime::Task<T> task) {
    return runtime::block_on(std::move(task));
}

// Whether another holder could take the lock file now.
bool lock_is_free(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

class SubscriptionRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(minter_.ok());
        std::string t = testing::TempDir() + "tavik-runtime-XXXXXX";
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        root_ = t;
        endpoints_.auth_origin = server_.origin();
        endpoints_.api_resource = "https://api.test/v1/";
        endpoints_.auth_claim_key = kClaimKey;
        server_.set_pkce_challenge(kChallenge);
        store_ = CredentialStore{root_ / "subscriptions" / "scope", "app.tavik", &endpoints_};
        auto made = SubscriptionRuntime::create(store_);
        ASSERT_TRUE(made);
        runtime_.emplace(std::move(*made));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    VerifiedIdentity identity(std::string subject = "user-1") const {
        return {.issuer = server_.origin(), .client_id = "client-1", .subject = std::move(subject)};
    }

    // A ready account stored directly, its tokens valid until `expires_at`.
    std::string store_login(std::uint64_t expires_at, std::string subject = "user-1") {
        const Connection login{identity(subject), TokenSet{Secret("access-0"), Secret("refresh-0"), Secret("id-0"),
                                                           {"resource.invoke", "chatgpt.tokens.use.direct"},
                                                           expires_at}};
        const std::uint64_t epoch = store_.snapshot().value().intent_epoch;
        EXPECT_TRUE(store_.commit_login(login, epoch, true).has_value());
        return profile_key(login.identity);
    }

    // An identity token PyJWT signs with the published key.
    std::string id_token(Json patch = Json::object()) {
        const std::uint64_t now = unix_now_seconds();
        Json claims = {{"iss", server_.origin()}, {"aud", "client-1"}, {"sub", "user-1"},
                       {"exp", now + 3600},       {"iat", now - 10},   {"nonce", "nonce-1"}};
        claims.merge_patch(patch);
        const test::MintedTokens minted = minter_.mint(Json::array({{{"claims", claims}, {"headers", {{"kid", "k1"}}}}}));
        EXPECT_EQ(minted.tokens.size(), 1u);
        Json jwk = minted.jwk;
        jwk["kid"] = "k1";
        server_.set_key_set({{"keys", {jwk}}});
        return minted.tokens.empty() ? std::string() : minted.tokens[0];
    }

    test::HttpReply token_reply(std::string id, std::string access = "access-1") const {
        test::HttpReply reply;
        reply.content_type = "application/json";
        reply.body = Json{{"access_token", std::move(access)},
                          {"refresh_token", "refresh-1"},
                          {"id_token", std::move(id)},
                          {"token_type", "Bearer"},
                          {"expires_in", 3600},
                          {"scope", "openid resource.invoke chatgpt.tokens.use.direct"}}
                         .dump();
        return reply;
    }

    CodeGrant grant(bool codex = false) const {
        return CodeGrant{"client-1", Secret("code-1"), Secret(kVerifier), Secret("nonce-1"),
                         *utils::parse_url("http://127.0.0.1:1455/auth/callback"), codex};
    }

    std::uint64_t epoch() const { return store_.snapshot().value().intent_epoch; }

    test::TokenMinter minter_;
    Server server_;
    ProviderEndpoints endpoints_;
    fs::path root_;
    CredentialStore store_;
    std::optional<SubscriptionRuntime> runtime_;
};

TEST_F(SubscriptionRuntimeTest, ConnectionRefreshesOnlyWhenDueOrRejected) {
    const std::uint64_t now = unix_now_seconds();
    const std::string key = store_login(now + 3600);
    auto current = run(runtime_->connection(RefreshRequest{key, std::nullopt, now}));
    ASSERT_TRUE(current) << current.error().message();
    EXPECT_EQ(current->tokens.access_token.expose(), "access-0");
    EXPECT_TRUE(server_.token_forms().empty()) << "tokens an hour from expiry need no provider request";

    Json refreshed = Json::object();
    refreshed["nonce"] = nullptr;
    server_.set_token_reply(token_reply(id_token(refreshed)));
    auto forced = run(runtime_->connection(RefreshRequest{key, utils::sha256_hex("access-0"), now}));
    ASSERT_TRUE(forced) << forced.error().message();
    EXPECT_EQ(forced->tokens.access_token.expose(), "access-1");
    ASSERT_EQ(server_.token_forms().size(), 1u) << "the rejected fingerprint forces a refresh";
    EXPECT_EQ(store_.begin_refresh(RefreshRequest{key, std::nullopt, now}).value().index(), 0u)
        << "the replacement is stored and current";
    EXPECT_TRUE(lock_is_free(store_.directory / (".refresh-" + key)));
}

TEST_F(SubscriptionRuntimeTest, AFailedRefreshReportsTheTransportAndFreesTheLock) {
    const std::uint64_t now = unix_now_seconds();
    const std::string key = store_login(now + 30);
    test::HttpReply refused;
    refused.status = 400;
    server_.set_token_reply(refused);
    auto failed = run(runtime_->connection(RefreshRequest{key, std::nullopt, now}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::Transport);
    EXPECT_EQ(failed.error().transport, AuthTransportError::Rejected);
    EXPECT_TRUE(lock_is_free(store_.directory / (".refresh-" + key)));
    EXPECT_TRUE(server_.revocation_forms().empty());
}

TEST_F(SubscriptionRuntimeTest, ConcurrentConnectionsOfOneAccountRefreshOnce) {
    const std::uint64_t now = unix_now_seconds();
    const std::string key = store_login(now + 30);
    Json refreshed = Json::object();
    refreshed["nonce"] = nullptr;
    test::HttpReply reply = token_reply(id_token(refreshed));
    reply.delay = std::chrono::milliseconds(200);  // keeps the first refresh in flight
    server_.set_token_reply(reply);
    std::vector<std::string> seen(2);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        callers.emplace_back([&, i] {
            auto got = run(runtime_->connection(RefreshRequest{key, std::nullopt, now}));
            seen[i] = got ? std::string(got->tokens.access_token.expose()) : got.error().message();
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"access-1", "access-1"}));
    EXPECT_EQ(server_.token_forms().size(), 1u);
}

TEST_F(SubscriptionRuntimeTest, ARefreshOvertakenBySignOutRevokesItsReplacementOnce) {
    for (const int status : {200, 503}) {
        SCOPED_TRACE(status);
        const std::uint64_t now = unix_now_seconds();
        const std::string key = store_login(now + 30);
        server_.set_revocation_status(status);
        Json refreshed = Json::object();
        refreshed["nonce"] = nullptr;
        const test::HttpReply reply = token_reply(id_token(refreshed), "access-2");
        // The user signs the account out while the provider is answering.
        server_.http().route("POST", Server::kTokenPath, [this, key, reply](const test::HttpRequest&) {
            EXPECT_TRUE(store_.clear_account(key, store_.snapshot().value().intent_epoch, false).has_value());
            return reply;
        });
        const std::size_t revoked_before = server_.revocation_forms().size();
        auto lost = run(runtime_->connection(RefreshRequest{key, std::nullopt, now}));
        ASSERT_FALSE(lost);
        EXPECT_EQ(lost.error().kind, Kind::SessionNotSaved);
        const std::string outcome = status == 200 ? "Confirmed" : "Unconfirmed";
        EXPECT_EQ(lost.error().message(),
                  "The new subscription session could not be saved. Remote revocation: " + outcome + ".");
        ASSERT_EQ(server_.revocation_forms().size(), revoked_before + 1);
        EXPECT_EQ(server_.revocation_forms().back().at(0), (std::pair<std::string, std::string>{"token", "refresh-1"}));
        EXPECT_TRUE(lock_is_free(store_.directory / (".refresh-" + key)));
    }
}

TEST_F(SubscriptionRuntimeTest, ConnectStoresTheVerifiedSignInAsTheActiveAccount) {
    server_.set_token_reply(token_reply(id_token()));
    const std::uint64_t now = unix_now_seconds();
    auto connected = run(runtime_->connect(grant(), std::nullopt, epoch(), now));
    ASSERT_TRUE(connected) << connected.error().message();
    ASSERT_EQ(connected->accounts.size(), 1u);
    EXPECT_EQ(connected->active, profile_key(identity()));
    EXPECT_EQ(connected->accounts[0].identity.subject, "user-1");

    // Signing the same account in again holds the new token to its subject.
    server_.set_token_reply(token_reply(id_token({{"sub", "user-2"}})));
    auto other = run(runtime_->connect(grant(), profile_key(identity()), epoch(), now));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind, Kind::Transport);
    EXPECT_EQ(other.error().transport, AuthTransportError::AccountMismatch);
    EXPECT_EQ(run(runtime_->snapshot())->accounts.size(), 1u) << "nothing is stored";
}

TEST_F(SubscriptionRuntimeTest, ConnectRefusesStaleOrMismatchedSignInsBeforeSpendingTheCode) {
    const std::string stored = store_login(unix_now_seconds() + 3600);
    const std::uint64_t now = unix_now_seconds();
    struct Case {
        const char* name;
        std::optional<std::string> key;
        std::uint64_t epoch_offset;
        const char* client_id;
    };
    const std::vector<Case> cases = {
        {"stale intent epoch", std::nullopt, 1, "client-1"},
        {"unknown account key", std::string(64, 'a'), 0, "client-1"},
        {"another client id", stored, 0, "client-2"},
    };
    for (const Case& c : cases) {
        CodeGrant g = grant();
        g.client_id = c.client_id;
        auto refused = run(runtime_->connect(std::move(g), c.key, epoch() + c.epoch_offset, now));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().message(), "The selected subscription account changed. Start the action again.")
            << c.name;
    }
    EXPECT_TRUE(server_.token_forms().empty()) << "no code was exchanged";
}

TEST_F(SubscriptionRuntimeTest, ACodexAccountAlreadyConnectedIsRevokedAndRefused) {
    const std::uint64_t now = unix_now_seconds();
    const Json auth = {{"chatgpt_account_id", "acct_1"}};
    const std::string access = base64url_encode(R"({"alg":"RS256"})") + "." +
                               base64url_encode(Json{{"sub", "user-1"}, {"exp", now + 3600}, {kClaimKey, auth}}.dump()) +
                               ".c2ln";
    server_.set_token_reply(token_reply(id_token({{kClaimKey, auth}}), access));
    auto first = run(runtime_->connect(grant(true), std::nullopt, epoch(), now));
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(first->accounts.size(), 1u);
    EXPECT_TRUE(server_.revocation_forms().empty());

    auto again = run(runtime_->connect(grant(true), std::nullopt, epoch(), now));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "subscription_account_already_connected");
    EXPECT_EQ(server_.revocation_forms().size(), 1u) << "the second session is revoked";

    auto wrong = run(runtime_->connect(grant(true), std::string(64, 'b'), epoch(), now));
    ASSERT_FALSE(wrong) << "the named account is not listed";
    EXPECT_EQ(wrong.error().kind, Kind::AccountChanged);
}

TEST_F(SubscriptionRuntimeTest, ClearingAnAccountRevokesWhatItHeld) {
    const std::string key = store_login(unix_now_seconds() + 3600);
    auto cleared = run(runtime_->disconnect(key, epoch()));
    ASSERT_TRUE(cleared) << cleared.error().message();
    EXPECT_EQ(cleared->revocation, Revocation::Confirmed);
    ASSERT_EQ(server_.revocation_forms().size(), 1u);
    EXPECT_EQ(server_.revocation_forms()[0].at(0), (std::pair<std::string, std::string>{"token", "refresh-0"}));

    // Signed out already: nothing to revoke.
    auto again = run(runtime_->disconnect(key, epoch()));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->revocation, Revocation::Unconfirmed);
    auto removed = run(runtime_->clear_account(key, epoch(), true));
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(removed->revocation, Revocation::LocalOnly);
    EXPECT_TRUE(removed->snapshot.accounts.empty());
    EXPECT_EQ(server_.revocation_forms().size(), 1u);

    auto stale = run(runtime_->select_account(key, epoch() + 5));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, Kind::Credential);
    EXPECT_EQ(stale.error().credential.kind, CredentialErrorKind::IntentChanged);
}

TEST_F(SubscriptionRuntimeTest, AStoreTaskThatEndsAbnormallyIsAnInterruptedWorker) {
    auto thrown = run(runtime_->worker([](const CredentialStore&) -> std::expected<int, CredentialError> {
        throw std::runtime_error("disk gone");
    }));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), "The subscription worker was interrupted. Reconnect the account.");
    auto value = run(runtime_->worker([](const CredentialStore& store) -> std::expected<int, CredentialError> {
        return store.snapshot() ? 7 : 0;
    }));
    EXPECT_EQ(value.value_or(0), 7);
}

}  // namespace
}  // namespace tavik::subscription_runtime
