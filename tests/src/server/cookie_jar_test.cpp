// The cookie store's RFC 6265 rules: parsing Set-Cookie, which answers may
// set what, which requests carry what, in which order, when cookies lapse;
// checked against curl's own cookie engine on the same loopback server.

#include "server/cookie_jar.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "support/loopback_http_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::server {
namespace {

using namespace std::chrono_literals;

struct FixedClock {
    std::shared_ptr<std::chrono::system_clock::time_point> at =
        std::make_shared<std::chrono::system_clock::time_point>(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1));
    CookieJar::Clock function() const {
        return [at = at] { return *at; };
    }
};

// What the server sets from http://a.example.test/app/login: kept, refused
// and lapsing cookies of every attribute the rules treat differently.
const std::vector<std::string> kSetCookies = {
    "host=1",                                              // host-only, default path /app
    "dom=2; Domain=example.test; Path=/",                  // this domain and its subdomains
    "dotdom=3; Domain=.EXAMPLE.test; Path=/app/",          // leading dot and case ignored
    "other=4; Domain=other.test; Path=/",                  // not this host's domain: refused
    "sec=5; Secure; Path=/",                               // Secure over http: refused
    "gone=6; Max-Age=0; Path=/",                           // lapsed at once
    "neg=7; Max-Age=-1; Path=/",
    "deep=8; Max-Age=3600; Path=/app/deep",
    "past=9; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Path=/",
    "later=10; Expires=Wed, 21 Oct 2037 07:28:00 GMT; Path=/",
    "pathx=11; Path=/application",
    "tld=12; Domain=test; Path=/",                         // a public suffix: refused
    "maxwins=13; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=3600; Path=/",
    "badpath=14; Path=nope",                               // not absolute: the default path
};
// curl gives a Path that is not absolute the path "/" where RFC 6265
// (§5.2.4) asks for the default path; the comparison leaves that one out.
const std::string kCurlDiffers = "badpath=14";
const char* const kOrigin = "http://a.example.test/app/login";

const struct {
    const char* url;
    const char* header;  // in sending order: longer paths first, then older
} kRequests[] = {
    {"http://a.example.test/app/login", "dotdom=3; host=1; badpath=14; dom=2; later=10; maxwins=13"},
    {"http://a.example.test/app/deep/x", "deep=8; dotdom=3; host=1; badpath=14; dom=2; later=10; maxwins=13"},
    {"http://a.example.test/application", "pathx=11; dom=2; later=10; maxwins=13"},
    {"http://b.example.test/app/x", "dotdom=3; dom=2"},  // the rest are host-only
    {"http://example.test/", "dom=2"},
    {"http://a.example.test/appx", "dom=2; later=10; maxwins=13"},  // /app does not path-match /appx
    {"http://other.test/", ""},
};

TEST(CookieJar, MatchesRequestsByDomainPathAndExpiry) {
    FixedClock clock;
    CookieJar jar(clock.function());
    for (const auto& line : kSetCookies) jar.store_set_cookie(kOrigin, line);
    for (const auto& r : kRequests) EXPECT_EQ(jar.cookie_header_for(r.url), r.header) << r.url;

    *clock.at += 3601s;
    EXPECT_EQ(jar.cookie_header_for("http://a.example.test/app/deep/x"),
              "dotdom=3; host=1; badpath=14; dom=2; later=10")
        << "Max-Age counts from when the cookie was received";
    EXPECT_EQ(jar.cookie_header_for("not a url"), "");
}

TEST(CookieJar, SecureCookiesGoOnlyOverHttpsAndAReplacementKeepsItsPlace) {
    FixedClock clock;
    CookieJar jar(clock.function());
    jar.store_set_cookie("https://api.example.test/v0/auth/refresh", "refresh_token=r1; Secure; HttpOnly; Path=/v0/auth");
    jar.store_set_cookie("https://api.example.test/v0/auth/refresh", "first=1; Path=/v0/auth");
    EXPECT_EQ(jar.cookie_header_for("https://api.example.test/v0/auth/refresh"), "refresh_token=r1; first=1");
    EXPECT_EQ(jar.cookie_header_for("http://api.example.test/v0/auth/refresh"), "first=1");

    *clock.at += 5s;
    jar.store_set_cookie("https://api.example.test/v0/auth/refresh", "refresh_token=r2; Secure; Path=/v0/auth");
    EXPECT_EQ(jar.cookie_header_for("https://api.example.test/v0/auth/refresh"), "refresh_token=r2; first=1")
        << "a replaced cookie keeps its creation time";
    jar.store_set_cookie("https://api.example.test/v0/auth/refresh", "refresh_token=x; Max-Age=0; Path=/v0/auth");
    EXPECT_EQ(jar.cookie_header_for("https://api.example.test/v0/auth/refresh"), "first=1") << "removed by a lapsed one";

    EXPECT_FALSE(jar.remove_if_value("api.example.test", "/v0/auth", "first", "2")) << "another value stays";
    EXPECT_TRUE(jar.remove_if_value("api.example.test", "/v0/auth", "first", "1"));
    EXPECT_TRUE(jar.snapshot().empty());
}

TEST(CookieJar, ParsingKeepsTheCookieAsReceived) {
    const auto now = std::chrono::system_clock::now();
    auto cookie = parse_set_cookie("http://h.test/a/b", "  n = v w ; Path=/x ;HttpOnly; SameSite=Lax", now);
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->name, "n");
    EXPECT_EQ(cookie->value, "v w");
    EXPECT_EQ(cookie->raw_cookie, "n = v w ; Path=/x ;HttpOnly; SameSite=Lax");
    EXPECT_EQ(cookie->path, "/x");
    EXPECT_TRUE(cookie->path_from_attribute);
    EXPECT_TRUE(cookie->http_only);
    EXPECT_EQ(cookie->domain_kind, StoredCookie::DomainKind::HostOnly);
    EXPECT_FALSE(cookie->expires) << "a session cookie";

    for (const char* refused : {"novalue", "=v", "", "n=v; Domain=x.h.test"}) {
        EXPECT_FALSE(parse_set_cookie("http://h.test/", refused, now)) << refused;
    }
    EXPECT_FALSE(parse_set_cookie("ftp://h.test/", "n=v", now));
    auto bad_date = parse_set_cookie("http://h.test/", "n=v; Expires=someday", now);
    ASSERT_TRUE(bad_date);
    EXPECT_FALSE(bad_date->expires) << "an unreadable date is ignored";
    EXPECT_EQ(*set_cookie_value_of("SET-COOKIE: a=1; Path=/\r\n"), "a=1; Path=/");
    EXPECT_FALSE(set_cookie_value_of("Set-Cookie2: a=1"));
}

// curl is the oracle: it stores what the server sets with -c and sends with
// -b what it matches; our store, fed the same header values, must agree.
TEST(CookieJar, AgreesWithCurlOnTheSameServer) {
    if (!test::shell_output("command -v curl")) GTEST_SKIP() << "curl is not installed";
    test::LoopbackHttpServer server;
    std::mutex mutex;
    std::map<std::string, std::string> received;  // request path -> Cookie header
    server.fallback([&](const test::HttpRequest& request) -> std::optional<test::HttpReply> {
        test::HttpReply reply;
        reply.body = "ok";
        if (request.path == "/app/login") {
            for (const auto& line : kSetCookies) reply.headers.emplace_back("Set-Cookie", line);
        } else {
            std::lock_guard lock(mutex);
            received[request.path] = request.header("Cookie");
        }
        return reply;
    });
    test::ScratchDir scratch("cookie-jar");
    const std::string jar_file = (scratch.path() / "curl-jar.txt").string();
    const auto curl = [&](const std::string& url, const std::string& jar_option) {
        const std::string host = url.substr(7, url.find('/', 7) - 7);
        const std::string command = "curl -s -o /dev/null " + jar_option + " " + test::shell_quote(jar_file) +
                                    " --connect-to " + host + ":80:127.0.0.1:" + std::to_string(server.port()) + " " +
                                    test::shell_quote(url);
        return test::shell_output(command).has_value();
    };
    ASSERT_TRUE(curl(kOrigin, "-c"));

    CookieJar jar;
    for (const auto& line : kSetCookies) jar.store_set_cookie(kOrigin, line);
    for (const auto& r : kRequests) {
        const std::string url = r.url;
        const std::string path = url.substr(url.find('/', 7));
        if (path == "/app/login") continue;  // that route sets, it does not record
        ASSERT_TRUE(curl(url, "-b")) << url;
        std::string theirs;
        {
            std::lock_guard lock(mutex);
            theirs = received[path];
        }
        // The two engines break ties between equal path lengths differently
        // (RFC 6265 leaves it to creation time), so compare as sets.
        const auto split = [](const std::string& header) {
            std::vector<std::string> parts;
            for (std::size_t at = 0; at < header.size();) {
                const auto end = header.find("; ", at);
                parts.push_back(header.substr(at, end - at));
                at = end == std::string::npos ? header.size() : end + 2;
            }
            std::sort(parts.begin(), parts.end());
            return parts;
        };
        auto ours = split(jar.cookie_header_for(url));
        auto curls = split(theirs);
        std::erase(ours, kCurlDiffers);
        std::erase(curls, kCurlDiffers);
        EXPECT_EQ(ours, curls) << url << "\ncurl sent: " << theirs;
    }
}

}  // namespace
}  // namespace tavik::server
