#include "subscription_runtime/codex_credential.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "subscription_runtime/base64url.hpp"
#include "subscription_runtime/credential_document.hpp"
#include "subscription_runtime/provider_endpoints.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::subscription_runtime {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
constexpr std::uint64_t kCodexNow = 2'000'000'000;
const ProviderEndpoints kEndpoints{.auth_claim_key = "https://api.test/auth",
                                   .profile_claim_key = "https://api.test/profile"};

Json claims() {
    return {{"sub", "user-1"},
            {"exp", kCodexNow + 3600},
            {"https://api.test/auth", {{"chatgpt_account_id", "acct_1"}}}};
}

// The signature is the backend's to check, so tokens are put together here.
std::string token_of(const Json& payload, std::string header = R"({"alg":"RS256"})") {
    return base64url_encode(header) + "." + base64url_encode(payload.dump()) + ".c2ln";
}

TEST(CodexCredentialTest, ReadsTheAccessTokensClaims) {
    struct Case {
        const char* name;
        Json patch;  // merged into the claims; null removes
        bool accepted;
        std::optional<std::string> residency = std::nullopt;
        std::optional<std::string> email = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"valid", Json::object(), true},
        {"valid for 61 seconds", {{"exp", kCodexNow + 61}}, true},
        {"valid for only 60 seconds", {{"exp", kCodexNow + 60}}, false},
        {"expiry as text", {{"exp", "2000003600"}}, false},
        {"negative expiry", {{"exp", -1}}, false},
        {"no subject", {{"sub", nullptr}}, false},
        {"empty subject", {{"sub", ""}}, false},
        {"subject with a C1 control", {{"sub", "user\xC2\x85"}}, false},
        {"subject of 257 bytes", {{"sub", std::string(257, 'u')}}, false},
        {"no account", {{"https://api.test/auth", nullptr}}, false},
        {"account with a dot", {{"https://api.test/auth", {{"chatgpt_account_id", "acct.1"}}}}, false},
        {"data residency", {{"https://api.test/auth", {{"chatgpt_data_residency", "eu"}}}}, true, "eu"},
        {"compute residency when data is absent",
         {{"https://api.test/auth", {{"chatgpt_compute_residency", "us-2"}}}}, true, "us-2"},
        {"residency unfit for a header", {{"https://api.test/auth", {{"chatgpt_data_residency", "eu west"}}}},
         false},
        {"profile e-mail first", {{"email", "top@x.test"}, {"https://api.test/profile", {{"email", "p@x.test"}}}},
         true, std::nullopt, "p@x.test"},
        {"top-level e-mail", {{"email", "top@x.test"}}, true, std::nullopt, "top@x.test"},
        {"over-long e-mail left out", {{"email", std::string(321, 'e')}}, true},
    };
    for (const Case& c : cases) {
        Json payload = claims();
        payload.merge_patch(c.patch);
        auto credential =
            CodexCredential::from_access(Secret(token_of(payload)), std::nullopt, kCodexNow, false, kEndpoints);
        ASSERT_EQ(credential.has_value(), c.accepted) << c.name;
        if (!credential) {
            EXPECT_EQ(credential.error().kind, InferenceError::Kind::ReconnectAccount) << c.name;
            continue;
        }
        EXPECT_EQ(credential->residency(), c.residency) << c.name;
        EXPECT_EQ(credential->email(), c.email) << c.name;
        EXPECT_EQ(credential->key(), codex_identity_key("user-1", "acct_1")) << c.name;
    }

    const std::string good = token_of(claims());
    const std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
    for (const std::string& shape : {std::string("a.") + payload, "a." + payload + ".s.t", "a." + payload + "=.s",
                                     std::string(4097, 'a') + "." + payload + ".s", "a." + payload + ".",
                                     "a." + payload + "." + std::string(8193, 's')}) {
        EXPECT_FALSE(CodexCredential::from_access(Secret(shape), std::nullopt, kCodexNow, false, kEndpoints))
            << shape.substr(0, 40);
    }
    EXPECT_FALSE(CodexCredential::from_access(Secret(good), std::string("acct_2"), kCodexNow, false, kEndpoints))
        << "another account than the expected one";
    EXPECT_EQ((InferenceError{InferenceError::Kind::HttpRejected, 404}.message()),
              "The provider rejected this request (HTTP 404).");
}

TEST(CodexCredentialTest, ManagedTokensMustBelongToTheVerifiedIdentity) {
    Connection connection{.identity = {.issuer = "https://auth.test", .client_id = "codex", .subject = "user-1",
                                       .codex_account = "acct_1"},
                          .tokens = {Secret(token_of(claims())), Secret("r"), Secret("i"), {}, kCodexNow + 3600}};
    auto managed = CodexCredential::from_managed_at(connection, kCodexNow, kEndpoints);
    ASSERT_TRUE(managed);
    EXPECT_TRUE(managed->managed());
    EXPECT_TRUE(managed->ensure_current_at(kCodexNow, kEndpoints));
    EXPECT_FALSE(managed->ensure_current_at(kCodexNow + 3540, kEndpoints)) << "within a minute of expiry";

    Connection other_subject = connection;
    other_subject.identity.subject = "user-2";
    EXPECT_EQ(CodexCredential::from_managed_at(other_subject, kCodexNow, kEndpoints).error().kind,
              InferenceError::Kind::RequestUnverified);
    Connection no_account = connection;
    no_account.identity.codex_account.reset();
    EXPECT_EQ(CodexCredential::from_managed_at(no_account, kCodexNow, kEndpoints).error().kind,
              InferenceError::Kind::RequestUnverified);
}

class CodexLoginFileTest : public ::testing::Test {
protected:
    fs::path write_login(const Json& login, mode_t mode = 0600) {
        const fs::path path = scratch_.path() / "auth.json";
        fs::remove(path);
        std::ofstream(path) << login.dump();
        ::chmod(path.c_str(), mode);
        return path;
    }
    static Json login(std::string token) {
        return {{"auth_mode", "chatgpt"}, {"tokens", {{"access_token", std::move(token)}, {"account_id", "acct_1"}}},
                {"last_refresh", "ignored"}};
    }
    test::ScratchDir scratch_{"codex-home"};
};

TEST_F(CodexLoginFileTest, RefusesFilesItCannotTrust) {
    EXPECT_TRUE(CodexCredential::read(write_login(login(token_of(claims())), 0644), kCodexNow, kEndpoints))
        << "readable by others but writable only by its owner";
    struct Case {
        const char* name;
        std::function<fs::path()> make;
    };
    const std::vector<Case> cases = {
        {"group-writable", [&] { return write_login(login(token_of(claims())), 0620); }},
        {"world-writable", [&] { return write_login(login(token_of(claims())), 0602); }},
        {"symbolic link", [&] {
             const fs::path target = write_login(login(token_of(claims())));
             const fs::path link = scratch_.path() / "link.json";
             fs::remove(link);
             fs::create_symlink(target, link);
             return link;
         }},
        {"missing", [&] { return scratch_.path() / "absent.json"; }},
        {"folder", [&] {
             fs::create_directories(scratch_.path() / "dir.json");
             return scratch_.path() / "dir.json";
         }},
        {"api-key mode", [&] {
             Json l = login(token_of(claims()));
             l["auth_mode"] = "apikey";
             return write_login(l);
         }},
        {"account id of another account", [&] {
             Json l = login(token_of(claims()));
             l["tokens"]["account_id"] = "acct_2";
             return write_login(l);
         }},
        {"over 1 MiB", [&] {
             Json l = login(token_of(claims()));
             l["padding"] = std::string(1048576, 'p');
             return write_login(l);
         }},
        {"not JSON", [&] {
             const fs::path path = write_login(Json::object());
             std::ofstream(path) << "{";
             return path;
         }},
    };
    for (const Case& c : cases) {
        auto credential = CodexCredential::read(c.make(), kCodexNow, kEndpoints);
        ASSERT_FALSE(credential) << c.name;
        EXPECT_EQ(credential.error().kind, InferenceError::Kind::ReconnectAccount) << c.name;
    }
}

TEST_F(CodexLoginFileTest, ARefreshedLoginMakesTheHeldCredentialStale) {
    test::ScopedEnv home("CODEX_HOME", scratch_.path().string());
    EXPECT_EQ(credential_home(), scratch_.path());
    Json first = claims();
    first["exp"] = 4'000'000'000ull;
    write_login(login(token_of(first)));
    auto held = CodexCredential::discover(kEndpoints);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->managed());
    EXPECT_TRUE(held->ensure_current(kEndpoints));

    Json refreshed = first;
    refreshed["exp"] = 4'000'000'100ull;
    write_login(login(token_of(refreshed)));
    auto stale = held->ensure_current(kEndpoints);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, InferenceError::Kind::ReconnectAccount);
    EXPECT_NE(CodexCredential::discover(kEndpoints)->fingerprint(), held->fingerprint());
}

}  // namespace
}  // namespace tavik::subscription_runtime
