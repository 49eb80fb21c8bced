// "cookies.json": its exact form, what start-up takes from it, private
// saves, and the refresh engine's view of the refresh cookie.

#include "server/cookies.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../ipc/ipc_test_support.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/cookie_jar.hpp"
#include "support/file_text.hpp"
#include "utils/log.hpp"

namespace tavik::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CookieFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = *cookies::cookies_path(nullptr);
        std::error_code ignored;
        fs::remove(path_, ignored);
        auto created = TavikServerClient::create(ServerConfig{"https://api.example.test", ""});
        ASSERT_TRUE(created);
        client_.emplace(std::move(*created));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
    std::vector<std::string> warnings(const log::Capture& capture) const {
        std::vector<std::string> out;
        for (const auto& r : capture.records()) {
            if (r.level == log::Level::warn) out.push_back(r.message);
        }
        return out;
    }
    const std::string refresh_url_ = "https://api.example.test/v0/auth/refresh";
    fs::path path_;
    std::optional<TavikServerClient> client_;
};

TEST_F(CookieFile, TheFileHoldsEveryCookieInItsFixedForm) {
    auto jar = std::make_shared<CookieJar>();
    jar->store_set_cookie("https://api.example.test/v0/auth/login", "sid=abc; HttpOnly");
    jar->store_set_cookie("https://api.example.test/v0/auth/login",
                          "refresh_token=r1; Domain=example.test; Path=/v0/auth; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Secure");
    const mode_t old = ::umask(022);
    ASSERT_TRUE(runtime::block_on(cookies::save_to_path(jar, path_)));
    ::umask(old);
    EXPECT_EQ(test::read_text(path_),
              "[\n"
              "  {\n"
              "    \"raw_cookie\": \"sid=abc; HttpOnly\",\n"
              "    \"path\": [\n"
              "      \"/v0/auth\",\n"
              "      false\n"
              "    ],\n"
              "    \"domain\": {\n"
              "      \"HostOnly\": \"api.example.test\"\n"
              "    },\n"
              "    \"expires\": \"SessionEnd\"\n"
              "  },\n"
              "  {\n"
              "    \"raw_cookie\": \"refresh_token=r1; Domain=example.test; Path=/v0/auth; Expires=Wed, 21 Oct 2037 "
              "07:28:00 GMT; Secure\",\n"
              "    \"path\": [\n"
              "      \"/v0/auth\",\n"
              "      true\n"
              "    ],\n"
              "    \"domain\": {\n"
              "      \"Suffix\": \"example.test\"\n"
              "    },\n"
              "    \"expires\": {\n"
              "      \"AtUtc\": \"2037-10-21T07:28:00Z\"\n"
              "    }\n"
              "  }\n"
              "]\n");
    EXPECT_EQ(mode_of(path_), 0600u);

    // Read back, the cookies match as before.
    CookieJar reloaded;
    log::Capture capture;
    cookies::hydrate(nullptr, reloaded);
    EXPECT_TRUE(warnings(capture).empty());
    EXPECT_EQ(reloaded.cookie_header_for("https://api.example.test/v0/auth/refresh"), "sid=abc; refresh_token=r1");
    EXPECT_EQ(reloaded.cookie_header_for("http://www.example.test/v0/auth/x"), "") << "Secure survives the file";

    ASSERT_TRUE(cookies::clear(*jar));
    ASSERT_TRUE(runtime::block_on(cookies::save_to_path(jar, path_)));
    EXPECT_EQ(test::read_text(path_), "[]\n");
}

TEST_F(CookieFile, StartUpDropsLapsedCookiesAndStartsFreshFromABadFile) {
    log::Capture quiet;
    CookieJar empty;
    cookies::hydrate(nullptr, empty);
    EXPECT_TRUE(warnings(quiet).empty()) << "a missing file is silent";

    test::write_text(path_, R"([
  {"raw_cookie": "old=1", "path": ["/", true], "domain": {"HostOnly": "h.test"}, "expires": {"AtUtc": "2015-10-21T07:28:00Z"}},
  {"raw_cookie": "sess=2", "path": ["/", false], "domain": {"HostOnly": "h.test"}, "expires": "SessionEnd"},
  {"raw_cookie": "odd=3", "path": ["/", false], "domain": "NotPresent", "expires": "SessionEnd"}
])");
    CookieJar jar;
    cookies::hydrate(nullptr, jar);
    EXPECT_EQ(jar.snapshot().size(), 2u) << "the lapsed cookie is skipped";
    EXPECT_EQ(jar.cookie_header_for("http://h.test/"), "sess=2") << "a session cookie outlives the restart";

    for (const char* bad : {"{}", "not json", R"([{"raw_cookie": 1}])", R"([{"raw_cookie": "a=1", "path": ["/", true], "domain": {"Elsewhere": "x"}, "expires": "SessionEnd"}])"}) {
        test::write_text(path_, bad);
        CookieJar fresh;
        fresh.store_set_cookie("http://h.test/", "kept=1");
        log::Capture capture;
        cookies::hydrate(nullptr, fresh);
        const auto logged = warnings(capture);
        ASSERT_EQ(logged.size(), 1u) << bad;
        EXPECT_TRUE(logged[0].starts_with("cookie store load failed, starting fresh: io error: cookie parse: ") ||
                    logged[0].starts_with("cookie store load failed, starting fresh: cookie parse: "))
            << logged[0];
        EXPECT_EQ(fresh.snapshot().size(), 1u) << "the jar is left as it was";
    }
}

TEST_F(CookieFile, RefreshCookiesAreFoundByUrlAndDroppedOnlyWhenStillTheSame) {
    auto& jar = *client_->cookie_jar();
    jar.store_set_cookie(refresh_url_, "refresh_token=r1; Secure; Path=/v0/auth");
    jar.store_set_cookie(refresh_url_, "refresh_tokens=not-it; Path=/");
    const std::vector<RefreshCookieRecord> sent = client_->sent_refresh_cookies(refresh_url_);
    ASSERT_EQ(sent, (std::vector<RefreshCookieRecord>{{"api.example.test", "/v0/auth", "r1"}}));
    EXPECT_TRUE(client_->has_refresh_cookie(refresh_url_));
    EXPECT_FALSE(client_->has_refresh_cookie("http://api.example.test/v0/auth/refresh")) << "Secure: https only";
    EXPECT_FALSE(client_->has_refresh_cookie("::not a url::"));

    // A logout raced the refresh: the session moved on, nothing is dropped.
    client_->bump_auth_epoch();
    client_->drop_dead_refresh_cookie(sent, 0);
    EXPECT_TRUE(client_->has_refresh_cookie(refresh_url_));
    // The server set a new one after the request went out: it stays.
    jar.store_set_cookie(refresh_url_, "refresh_token=r2; Secure; Path=/v0/auth");
    client_->drop_dead_refresh_cookie(sent, client_->auth_epoch());
    EXPECT_EQ(client_->sent_refresh_cookies(refresh_url_).at(0).value, "r2");
    log::Capture capture;
    client_->drop_dead_refresh_cookie(client_->sent_refresh_cookies(refresh_url_), client_->auth_epoch());
    EXPECT_FALSE(client_->has_refresh_cookie(refresh_url_));
    EXPECT_EQ(warnings(capture), std::vector<std::string>{"auth: dropped dead refresh cookie after HTTP 401"});
}

TEST_F(CookieFile, BackgroundSavesWaitForAHandleAndRunOneAfterAnother) {
    client_->cookie_jar()->store_set_cookie(refresh_url_, "a=1");
    client_->persist_cookies_soon();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(path_)) << "no handle attached yet";

    ipc::testing::FakeApp app;
    client_->attach_app_handle(&app);
    client_->persist_cookies_soon();
    client_->cookie_jar()->store_set_cookie(refresh_url_, "b=2");
    client_->persist_cookies_soon();
    for (int i = 0; i < 200 && test::read_text(path_).find("b=2") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(test::read_text(path_).find("b=2"), std::string::npos) << "the later save ends last";
    EXPECT_EQ(mode_of(path_), 0600u);

    // Logout: emptied and rewritten as an empty array.
    ASSERT_TRUE(cookies::clear(*client_->cookie_jar()));
    client_->persist_cookies_soon();
    for (int i = 0; i < 200 && test::read_text(path_) != "[]\n"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test::read_text(path_), "[]\n");
}

}  // namespace
}  // namespace tavik::server
