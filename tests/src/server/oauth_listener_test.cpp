#include "server/oauth_listener.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::server::oauth {
namespace {

using login_result_page::Outcome;
using namespace std::chrono_literals;

// `curl` as the browser: status line, then the body.
std::string fetch(std::uint16_t port, const std::string& target) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    auto out = test::shell_output("curl -s -g -w '\\n%{http_code}' " + test::shell_quote(url));
    return out.value_or("<curl failed>");
}

struct Waiting {
    std::uint16_t port = 0;
    std::string state;  // "state=<this attempt's state>"
    std::future<std::expected<OauthTokens, ServerError>> wait;
};

Waiting start(std::chrono::steady_clock::duration limit = 20s, std::string locale = "en") {
    auto started = start_listener();
    EXPECT_TRUE(started);
    Waiting run;
    run.port = started->second;
    run.state = "state=" + started->first.callback_state();
    auto listener = std::make_shared<Listener>(std::move(started->first));
    run.wait = std::async(std::launch::async, [listener, limit, locale] {
        return wait_for_callback_blocking(*listener, locale, limit);
    });
    return run;
}

TEST(OauthListener, ServesIconsAndTheBridgeUntilTheDoneRequest) {
    Waiting run = start();
    EXPECT_EQ(fetch(run.port, "/favicon.ico"), "not found\n404");
    const std::string bridge = fetch(run.port, "/oauth-callback?" + run.state);
    EXPECT_TRUE(bridge.ends_with("200"));
    EXPECT_NE(bridge.find("Checking your sign-in"), std::string::npos);
    EXPECT_NE(bridge.find(std::string(bridge_script())), std::string::npos);

    // The done request stays open until the sign-in finishes.
    auto browser = std::async(std::launch::async, [&] {
        return fetch(run.port, "/oauth-done-and-more?access_token=a%2Bb+c&access_token=second&refresh_token=r%zz&"
                               "expires_in=%2B3600&" + run.state);
    });
    auto tokens = run.wait.get();
    ASSERT_TRUE(tokens) << tokens.error().to_string();
    EXPECT_EQ(tokens->access_token, "a+b c") << "the first access_token wins";
    EXPECT_EQ(tokens->refresh_token, "r%zz");
    EXPECT_EQ(tokens->expires_in, 3600);
    EXPECT_EQ(browser.wait_for(200ms), std::future_status::timeout) << "the tab waits for the outcome";
    tokens->completion.finish(Outcome::Success);
    const std::string page = browser.get();
    EXPECT_NE(page.find("Login complete"), std::string::npos);
    EXPECT_TRUE(page.ends_with("200"));
}

TEST(OauthListener, EndsOnErrorCallbacksAndMissingTokens) {
    struct Case {
        const char* target;
        const char* status;
        const char* heading;
        const char* error;
    };
    for (const Case& c : {
             Case{"/oauth-callback?{}&auth_error=access_denied", "200", "Sign-in cancelled", "access_denied"},
             Case{"/oauth-callback?{}&auth_error=missing_token", "400", "Login could not be completed", "missing_token"},
             Case{"/oauth-callback?x=1&auth_error=server%20said%20no&{}", "400", "Login could not be completed",
                  "server said no"},
             Case{"/oauth-done?access_token=&refresh_token=r&{}", "400", "Login could not be completed",
                  "missing access_token"},
             Case{"/oauth-done?{}", "400", "Login could not be completed", "missing access_token"},
         }) {
        Waiting run = start();
        std::string target = c.target;
        target.replace(target.find("{}"), 2, run.state);
        const std::string page = fetch(run.port, target);
        EXPECT_TRUE(page.ends_with(c.status)) << c.target << " " << page.substr(page.size() - 3);
        EXPECT_NE(page.find(c.heading), std::string::npos) << c.target;
        auto result = run.wait.get();
        ASSERT_FALSE(result) << c.target;
        EXPECT_EQ(result.error().to_string(), std::string("oauth flow aborted: ") + c.error);
    }
}

TEST(OauthListener, ExpiresInIsASignedDecimalOrNothing) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> expected;
    };
    for (const Case& c : {Case{"%2B3600", 3600}, Case{"-5", -5}, Case{"3600s", std::nullopt},
                          Case{"99999999999999999999", std::nullopt}, Case{"%2B-5", std::nullopt},
                          Case{"", std::nullopt}}) {
        Waiting run = start();
        auto browser = std::async(std::launch::async, [&] {
            return fetch(run.port, "/oauth-done?" + run.state + "&access_token=t&refresh_token=&expires_in=" + c.value);
        });
        auto tokens = run.wait.get();
        ASSERT_TRUE(tokens);
        EXPECT_EQ(tokens->expires_in, c.expected) << c.value;
        EXPECT_EQ(tokens->refresh_token, std::nullopt) << "an empty refresh token counts as none";
        tokens->completion.finish(Outcome::Failed);
        EXPECT_TRUE(browser.get().ends_with("400"));
    }
}

// Another local process, or a web page aiming the browser at the port,
// does not know the attempt's state: it can neither hand in tokens nor end
// the sign-in, and the real callback still completes it.
TEST(OauthListener, IgnoresSignInRequestsWithoutThisAttemptsState) {
    Waiting run = start();
    const std::string other = "state=" + std::string(64, '0');
    for (const std::string& forged : {std::string("/oauth-done?access_token=forged"),
                                      "/oauth-done?access_token=forged&" + other,
                                      "/oauth-done?access_token=forged&" + run.state.substr(0, run.state.size() - 1),
                                      std::string("/oauth-callback?auth_error=access_denied"),
                                      std::string("/oauth-callback?state=&auth_error=access_denied"),
                                      std::string("/oauth-callback")}) {
        EXPECT_EQ(fetch(run.port, forged), "not found\n404") << forged;
    }
    EXPECT_EQ(run.wait.wait_for(100ms), std::future_status::timeout) << "the sign-in still waits";
    auto browser = std::async(std::launch::async,
                              [&] { return fetch(run.port, "/oauth-done?access_token=real&" + run.state); });
    auto tokens = run.wait.get();
    ASSERT_TRUE(tokens) << tokens.error().to_string();
    EXPECT_EQ(tokens->access_token, "real");
    tokens->completion.finish(Outcome::Success);
    EXPECT_TRUE(browser.get().ends_with("200"));

    auto second = start_listener();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first.callback_state().size(), 64u);
    EXPECT_NE("state=" + second->first.callback_state(), run.state) << "every attempt has its own state";
}

TEST(OauthListener, TimesOutWithoutACallback) {
    Waiting run = start(300ms);
    EXPECT_EQ(fetch(run.port, "/robots.txt"), "not found\n404");
    auto result = run.wait.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "oauth flow aborted: timeout");
}

TEST(OauthListener, QueryParametersDecodeByteForByte) {
    struct Case {
        const char* query;
        const char* name;
        std::optional<std::string> value;
    };
    for (const Case& c : {Case{"a=a%2Bb+c", "a", "a+b c"}, Case{"a=%zz", "a", "%zz"}, Case{"a=x%4", "a", "x%4"},
                          Case{"a=", "a", ""}, Case{"ab=1", "a", std::nullopt}, Case{"b=1&a=2&a=3", "a", "2"},
                          Case{"a=%C3%A9", "a", "é"}, Case{"a=%FF", "a", "\xEF\xBF\xBD"}, Case{"", "a", std::nullopt},
                          Case{"a%3D=1", "a=", std::nullopt}}) {
        EXPECT_EQ(parse_query_param(c.query, c.name), c.value) << c.query;
    }
}

TEST(OauthListener, UrlencodeKeepsOnlyTheUnreservedBytes) {
    EXPECT_EQ(urlencode(""), "");
    EXPECT_EQ(urlencode("a b/é"), "a%20b%2F%C3%A9");
    EXPECT_EQ(urlencode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(urlencode("http://localhost:1/cb?x=1&y"), "http%3A%2F%2Flocalhost%3A1%2Fcb%3Fx%3D1%26y");
}

TEST(OauthListener, OpensOnlyWebAddressesWithXdgOpen) {
    test::ScratchDir dir("oauth-open");
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto seen = dir.path() / "seen";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
    }
    ::chmod((bin / "xdg-open").c_str(), 0755);
    test::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    EXPECT_EQ(open_in_browser("file:///etc/passwd").error().kind, ServerError::Kind::OauthAborted);
    EXPECT_FALSE(open_in_browser("javascript:alert(1)"));
    ASSERT_TRUE(open_in_browser("https://example.test/v0/auth/google?redirect=x"));
    for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    std::ifstream in(seen);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "https://example.test/v0/auth/google?redirect=x");
}

// The bridge page runs in a real browser under its own policy and carries
// the fragment's tokens to the done request.
TEST(OauthListener, HeadlessChromiumFollowsTheBridgeToTheResultPage) {
    if (!test::shell_output("command -v chromium-headless-shell")) GTEST_SKIP() << "no headless chromium";
    test::ScratchDir profile("oauth-chromium");
    Waiting run = start(60s);
    const std::string url = "http://localhost:" + std::to_string(run.port) + "/oauth-callback?" + run.state +
                            "#access_token=tok%20one&refresh_token=ref&expires_in=120";
    auto browser = std::async(std::launch::async, [&] {
        return test::shell_output("chromium-headless-shell --no-sandbox --disable-gpu --user-data-dir=" +
                                  test::shell_quote(profile.path().string()) +
                                  " --virtual-time-budget=20000 --timeout=30000 --dump-dom " + test::shell_quote(url) +
                                  " 2>/dev/null");
    });
    auto tokens = run.wait.get();
    ASSERT_TRUE(tokens) << tokens.error().to_string();
    EXPECT_EQ(tokens->access_token, "tok one");
    EXPECT_EQ(tokens->refresh_token, "ref");
    EXPECT_EQ(tokens->expires_in, 120);
    tokens->completion.finish(Outcome::Success);
    const auto dom = browser.get();
    ASSERT_TRUE(dom);
    EXPECT_NE(dom->find("Login complete"), std::string::npos) << *dom;
}

}  // namespace
}  // namespace tavik::server::oauth
