#include "commands/server/sign_in_commands.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "src/commands/server/server_command_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using test::json_reply;
namespace fs = std::filesystem;

class SignInCommands : public ServerCommandFixture {
public:
    void SetUp() override {
        start(&register_sign_in_commands);
        server::token_store::set_credential_dir(nullptr);
        client_->attach_app_handle(&app_);
    }
    std::vector<ipc::testing::Emitted> identity_events() const {
        std::vector<ipc::testing::Emitted> out;
        for (auto& e : app_.emitted()) {
            if (e.event == "tavik://auth-identity-changed") out.push_back(e);
        }
        return out;
    }
    fs::path credentials() const { return scratch_.path() / "config" / "tavik"; }
    std::string sign_in_by_code(const std::string& email = "ann@example.test") {
        EXPECT_EQ(call("auth_request_otp", {{"email", email}, {"locale", "en"}}), "json:null");
        return call("auth_verify_otp", {{"email", email}, {"code", stand_in_.otp_code()}, {"locale", "ko"}});
    }
};

TEST_F(SignInCommands, TheCodeSignsInAndTellsEveryWindow) {
    const std::string answer = sign_in_by_code();
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const json user = json::parse(answer.substr(5));
    EXPECT_EQ(user["user_id"], "user-ann");
    const auto verify = requests("POST", "/v0/auth/otp/verify");
    ASSERT_EQ(verify.size(), 1u);
    EXPECT_EQ(verify[0].header("X-Tavik-Locale"), "ko");
    EXPECT_EQ(verify[0].header("Authorization"), "");
    ASSERT_EQ(identity_events().size(), 1u);
    EXPECT_EQ(identity_events()[0].payload, user);
    EXPECT_TRUE(client_->access_token_snapshot());
    EXPECT_EQ(call("auth_cached_identity"), answer);
    EXPECT_EQ(call("auth_get_me", {{"locale", "en"}}), answer);
    EXPECT_EQ(identity_events().size(), 1u) << "reading the account announces nothing";
}

TEST_F(SignInCommands, ExchangeStatusesBecomeTheirErrors) {
    stand_in_.script("POST", "/v0/auth/otp/request", {json_reply(204, "")});
    EXPECT_EQ(call("auth_request_otp", {{"email", "a@b.c"}, {"locale", "en"}}), "json:null");
    stand_in_.script("POST", "/v0/auth/otp/verify", {json_reply(201, {{"x", 1}}), json_reply(401, "secret body")});
    EXPECT_EQ(call("auth_verify_otp", {{"email", "a@b.c"}, {"code", "1"}, {"locale", "en"}}),
              error(R"(unexpected status 201: {"x":1})"));
    EXPECT_EQ(call("auth_verify_otp", {{"email", "a@b.c"}, {"code", "1"}, {"locale", "en"}}),
              error("unauthorized (check API token)"));
    EXPECT_TRUE(identity_events().empty());

    sign_in();
    stand_in_.script("GET", "/v0/auth/me", {json_reply(403, {}), json_reply(500, "x")});
    EXPECT_EQ(call("auth_get_me", {{"locale", "en"}}), "json:null") << "forbidden: nobody is signed in";
    EXPECT_EQ(call("auth_get_me", {{"locale", "en"}}), error("unexpected status 500: \"x\""));
    stand_in_.script("GET", "/v0/auth/me", {json_reply(401, {}), json_reply(401, {})});
    EXPECT_EQ(call("auth_get_me", {{"locale", "en"}}), "json:null");

    stand_in_.clear_requests();
    EXPECT_EQ(call("auth_profile_options", {{"locale", "ko"}}).substr(0, 5), "json:");
    const auto options = requests("GET", "/v0/auth/profile-options");
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].query, "locale=ko");
    EXPECT_EQ(options[0].header("Authorization"), "");
    stand_in_.script("GET", "/v0/auth/profile-options", {json_reply(200, json::array({1, "two", nullptr}))});
    EXPECT_EQ(call("auth_profile_options", {{"locale", "ko"}}), "json:[1,\"two\",null]");
}

TEST_F(SignInCommands, AProfileChangeIsAnnouncedButNotCached) {
    ASSERT_TRUE(sign_in_by_code().starts_with("json:"));
    const std::string before = call("auth_cached_identity");
    const std::string answer = call("auth_update_profile", {{"patch", {{"name", "Ann B"}}}, {"locale", "en"}});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(json::parse(answer.substr(5))["name"], "Ann B");
    const auto patch = requests("PATCH", "/v0/auth/profile");
    ASSERT_EQ(patch.size(), 1u);
    EXPECT_TRUE(patch[0].header("Authorization").starts_with("Bearer "));
    ASSERT_EQ(identity_events().size(), 2u);
    EXPECT_EQ(identity_events()[1].payload["name"], "Ann B");
    EXPECT_EQ(call("auth_cached_identity"), before);
}

TEST_F(SignInCommands, LogoutClearsEverythingEvenWithTheServerGone) {
    ASSERT_TRUE(sign_in_by_code().starts_with("json:"));
    runtime::block_on(client_->update_config(server::ServerConfig{"http://127.0.0.1:" + std::to_string(test::closed_loopback_port()), ""}));
    EXPECT_EQ(call("auth_logout"), "json:null");
    EXPECT_FALSE(client_->access_token_snapshot());
    EXPECT_FALSE(client_->refresh_token_snapshot());
    EXPECT_EQ(call("auth_cached_identity"), "json:null");
    ASSERT_FALSE(identity_events().empty());
    EXPECT_TRUE(identity_events().back().payload.is_null());
    EXPECT_TRUE(call("auth_get_me", {{"locale", "en"}}).starts_with("json:null"));
}

// The whole browser sign-in: the stand-in's `xdg-open` hands the address
// to headless Chromium, the server redirects to the loopback listener, the
// bridge page carries the tokens on, and the tab ends on the result.
class BrowserSignIn : public SignInCommands {
public:
    void SetUp() override {
        SignInCommands::SetUp();
        if (!test::shell_output("command -v chromium-headless-shell")) GTEST_SKIP() << "no headless chromium";
        write_browser("");
        path_.emplace("PATH", bin_.string() + ":" + std::getenv("PATH"));
    }
    // `prelude` runs before the browser, with the sign-in address in $1.
    void write_browser(const std::string& prelude) const {
        fs::create_directories(bin_);
        {
            std::ofstream script(bin_ / "xdg-open");
            script << "#!/bin/sh\n"
                   << prelude << "\nchromium-headless-shell --no-sandbox --disable-gpu --user-data-dir='"
                   << (scratch_.path() / "profile").string()
                   << "' --virtual-time-budget=20000 --timeout=30000 --dump-dom \"$1\" > '" << dom_.string()
                   << "' 2>/dev/null\n";
        }
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
    }
    std::string tab() const {
        for (int i = 0; i < 400; ++i) {
            std::ifstream in(dom_);
            std::string text{std::istreambuf_iterator<char>(in), {}};
            if (text.find("</html>") != std::string::npos) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }
    fs::path bin_ = scratch_.path() / "bin";
    fs::path dom_ = scratch_.path() / "tab.html";
    std::optional<test::ScopedEnv> path_;
};

TEST_F(BrowserSignIn, EndsOnLoginComplete) {
    stand_in_.set_browser_sign_in("acct-browser");
    const std::string answer = call("auth_google_login", {{"locale", "en"}});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(json::parse(answer.substr(5))["user_id"], "acct-browser");
    ASSERT_EQ(identity_events().size(), 1u);
    EXPECT_NE(tab().find("Login complete"), std::string::npos);
    const auto google = requests("GET", "/v0/auth/google");
    ASSERT_EQ(google.size(), 1u);
    EXPECT_TRUE(google[0].query_param("redirect")->starts_with("http://localhost:"));
    EXPECT_NE(google[0].query_param("redirect")->find("/oauth-callback?state="), std::string::npos);
    EXPECT_EQ(google[0].query_param("locale"), "en");
}

// The server's account lookup decides: tokens it refuses replace nothing.
TEST_F(BrowserSignIn, AFailedAccountLookupStoresNothing) {
    ASSERT_TRUE(sign_in_by_code().starts_with("json:"));
    const auto access = client_->access_token_snapshot();
    const auto refresh = client_->refresh_token_snapshot();
    const std::string cached = call("auth_cached_identity");
    stand_in_.set_browser_sign_in("acct-browser");
    stand_in_.script("GET", "/v0/auth/me", {json_reply(500, "down")});
    EXPECT_EQ(call("auth_google_login", {{"locale", "en"}}), error("unexpected status 500: \"down\""));
    EXPECT_EQ(identity_events().size(), 1u) << "only the code sign-in was announced";
    EXPECT_EQ(client_->access_token_snapshot(), access);
    EXPECT_EQ(client_->refresh_token_snapshot(), refresh);
    EXPECT_EQ(call("auth_cached_identity"), cached);
    EXPECT_NE(tab().find("Login could not be completed"), std::string::npos);
}

// Another local process finds the listener's port and posts its own token
// before the browser comes back: it is turned away, and the sign-in ends
// with the account the product server sent.
TEST_F(BrowserSignIn, AForgedCallbackIsTurnedAway) {
    const fs::path forged = scratch_.path() / "forged.txt";
    write_browser("port=$(printf '%s' \"$1\" | sed -n 's/.*localhost%3A\\([0-9]*\\).*/\\1/p')\n"
                  "curl -s -w ' %{http_code}' \"http://127.0.0.1:$port/oauth-done?access_token=forged\" > '" +
                  forged.string() + "'");
    stand_in_.set_browser_sign_in("acct-browser");
    const std::string answer = call("auth_google_login", {{"locale", "en"}});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    EXPECT_EQ(json::parse(answer.substr(5))["user_id"], "acct-browser");
    std::ifstream in(forged);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not found 404");
    EXPECT_NE(client_->access_token_snapshot(), std::optional<std::string>("forged"));
    for (const auto& me : requests("GET", "/v0/auth/me")) {
        EXPECT_NE(me.header("Authorization"), "Bearer forged") << "the forged token is never tried";
    }
    EXPECT_NE(tab().find("Login complete"), std::string::npos);
}

}  // namespace
}  // namespace tavik::commands::testing
