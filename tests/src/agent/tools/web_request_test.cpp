// The public address guard: which addresses count as public (including the
// IPv6 forms that carry an IPv4 address inside), the host forms a model
// may write, the throttle waits, and request_public against a loopback
// server reached under a stand-in name: redirect chains and their limit,
// redirects to private targets, throttling answers and the body bound.

#include "agent/tools/web_request.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/web_address.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "support/spawned_program.hpp"

namespace tavik::commands::agent_tools::web {
namespace {

using std::chrono::milliseconds;

TEST(WebGuardAddress, PublicUnlessInARefusedRange) {
    struct Case {
        const char* address;
        bool is_public;
    };
    const Case cases[] = {
        {"0.0.0.0", false},          {"0.255.255.255", false},   {"1.0.0.0", true},
        {"9.255.255.255", true},     {"10.0.0.0", false},        {"10.255.255.255", false},
        {"11.0.0.0", true},          {"100.63.255.255", true},   {"100.64.0.0", false},
        {"100.127.255.255", false},  {"100.128.0.0", true},      {"126.255.255.255", true},
        {"127.0.0.1", false},        {"127.255.255.254", false}, {"169.253.255.255", true},
        {"169.254.169.254", false},  {"169.255.0.0", true},      {"172.15.255.255", true},
        {"172.16.0.0", false},       {"172.31.255.255", false},  {"172.32.0.0", true},
        {"192.0.0.1", false},        {"192.0.1.1", true},        {"192.0.2.1", false},
        {"192.0.3.0", true},         {"192.88.99.1", true},      {"192.167.255.255", true},
        {"192.168.0.1", false},      {"192.169.0.0", true},      {"198.17.255.255", true},
        {"198.18.0.0", false},       {"198.19.255.255", false},  {"198.20.0.0", true},
        {"198.51.100.7", false},     {"198.51.101.0", true},     {"203.0.113.9", false},
        {"203.0.114.0", true},       {"223.255.255.255", true},  {"224.0.0.1", false},
        {"239.255.255.255", false},  {"240.0.0.1", false},       {"255.255.255.255", false},
        {"8.8.8.8", true},           {"93.184.216.34", true},
        // IPv6
        {"::", false},               {"::1", false},             {"::ffff:8.8.8.8", true},
        {"::ffff:192.168.1.1", false}, {"::ffff:127.0.0.1", false}, {"[::ffff:10.0.0.1]", false},
        {"fe80::1", false},          {"febf::1", false},         {"fc00::1", false},
        {"fdff:ffff::1", false},     {"ff02::1", false},         {"2001:db8::1", false},
        {"2001:db9::1", true},       {"2606:4700::1111", true},  {"2a00:1450::1", true},
        // Forms that deliver to the IPv4 address inside them: judged by it.
        {"64:ff9b::8.8.8.8", true},  {"64:ff9b::a00:1", false},  {"64:ff9b::7f00:1", false},
        {"64:ff9b::a9fe:a9fe", false}, {"2002:808:808::1", true}, {"2002:a00:1::1", false},
        {"2002:c0a8:101::", false},  {"2002:7f00:1:ffff::", false},
        // The local-use NAT64 prefix reaches the user's own network.
        {"64:ff9b:1::a00:1", false}, {"64:ff9b:1:ffff::8.8.8.8", false}, {"64:ff9b:2::1", true},
        // IPv4-compatible and site-local: refused outright.
        {"::8.8.8.8", false},        {"::a00:1", false},         {"fec0::1", false},
        {"feff::1", false},
        // Not an address at all.
        {"example.com", false},      {"", false},                {"1.2.3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public_ip(c.address), c.is_public) << c.address;
}

// ipaddr.js's range() for each address (tests/support/mcp/ip_ranges.mjs):
// address -> {range, range of the embedded IPv4 address or "-"}.
std::map<std::string, std::pair<std::string, std::string>> ipaddr_ranges(const std::vector<std::string>& addresses) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    std::vector<std::string> argv{"node", std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/ip_ranges.mjs"};
    argv.insert(argv.end(), addresses.begin(), addresses.end());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return out;
    const pid_t pid = test::spawn_program(argv, fds[1]);
    ::close(fds[1]);
    std::FILE* in = ::fdopen(fds[0], "r");
    char line[256];
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        char address[128], range[64], embedded[64];
        if (std::sscanf(line, "%127s %63s %63s", address, range, embedded) == 3) out[address] = {range, embedded};
    }
    if (in != nullptr) std::fclose(in);
    if (pid > 0) test::stop_program(pid);
    return out;
}

std::string v4_text(std::uint32_t v) { return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255); }

TEST(WebGuardAddress, AgreesWithIpaddrJsWhereTheTablesMeet) {
    // Every range edge of either table, one address either side, and a
    // spread of others.
    std::vector<std::uint32_t> v4;
    const std::pair<std::uint32_t, int> edges[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16}, {0xAC100000, 12},
        {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16}, {0xC6120000, 15}, {0xC6336400, 24},
        {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const auto& [start, bits] : edges) {
        const std::uint32_t last = start + static_cast<std::uint32_t>((std::uint64_t{1} << (32 - bits)) - 1);
        for (std::uint32_t v : {start - 1, start, start + 1, last - 1, last, last + 1}) v4.push_back(v);
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v4.push_back(seed);
    }
    std::vector<std::string> texts;
    std::map<std::string, std::uint32_t> embedded;  // IPv6 text -> its IPv4 address
    for (std::uint32_t v : v4) {
        texts.push_back(v4_text(v));
        const std::string hex = fmt::format("{:x}:{:x}", v >> 16, v & 0xFFFF);
        for (const std::string& six : {"::ffff:" + hex, "64:ff9b::" + hex, "2002:" + hex + "::1"}) {
            texts.push_back(six);
            embedded[six] = v;
        }
    }
    for (const char* six : {"::", "::1", "::2", "::a00:1", "fe80::", "febf:ffff::1", "fec0::", "feff::1", "fc00::",
                            "fbff:ffff::1", "fdff::1", "fe00::1", "ff00::", "2001:db8::", "2001:db7:ffff::1",
                            "2001:db9::", "2001::1", "2606:4700::1111", "2a00:1450:4001::1", "3fff::1", "1::1"}) {
        texts.emplace_back(six);
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    const auto oracle = ipaddr_ranges(texts);
    ASSERT_EQ(oracle.size(), texts.size()) << "node and tests/support/mcp/node_modules (scripts/setup) are needed";

    // Where this guard departs from ipaddr.js on purpose: 198.18/15
    // (benchmarking) is refused, 192.88.99/24 (the retired 6to4 anycast)
    // is public; IPv4-compatible ::/96 and site-local fec0::/10 are
    // refused although ipaddr.js calls them unicast.
    auto v4_public = [](std::uint32_t v, const std::string& range) {
        if ((v >> 17) == (0xC6120000u >> 17)) return false;
        if ((v >> 8) == (0xC0586300u >> 8)) return true;
        return range == "unicast";
    };
    for (const auto& text : texts) {
        const auto& [range, inner] = oracle.at(text);
        bool want = false;
        if (text.find(':') == std::string::npos) {
            unsigned a = 0, b = 0, c = 0, d = 0;
            ASSERT_EQ(std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d), 4);
            want = v4_public((a << 24) | (b << 16) | (c << 8) | d, range);
        } else if (range == "ipv4Mapped" || range == "rfc6052" || range == "6to4") {
            want = v4_public(embedded.at(text), inner);
        } else if (range == "unicast" || range == "teredo") {
            const bool compatible = text.starts_with("::") && text != "::" && text != "::1";
            const bool site_local = text.starts_with("fec") || text.starts_with("fed") || text.starts_with("fee") ||
                                    text.starts_with("fef");
            want = !compatible && !site_local;
        }
        EXPECT_EQ(is_public_ip(text), want) << text << " (ipaddr.js: " << range << " " << inner << ")";
    }
    // ::ffff:0:0/96 (IPv4-translated): ipaddr.js's rfc6145, judged here by
    // the IPv4 address inside.
    EXPECT_EQ(ipaddr_ranges({"::ffff:0:808:808"}).at("::ffff:0:808:808").first, "rfc6145");
    EXPECT_TRUE(is_public_ip("::ffff:0:808:808"));
    EXPECT_FALSE(is_public_ip("::ffff:0:a00:1"));
}

TEST(WebGuardAddress, HostFormsAreJudgedAfterTheParserNormalisesThem) {
    struct Case {
        const char* url;
        const char* error;  // empty: passes the text checks
    };
    const Case cases[] = {
        {"http://0x7f.1/", "private or reserved targets are not allowed"},  // 127.0.0.1
        {"http://127.1/", "private or reserved targets are not allowed"},
        {"http://0xa010203/", "private or reserved targets are not allowed"},  // 10.1.2.3
        {"http://3232235777/", "private or reserved targets are not allowed"},  // 192.168.1.1
        {"http://012.1.2.3/", "private or reserved targets are not allowed"},  // octal 10.1.2.3
        {"http://0x08.0x08.0x08.0x08/", ""},
        {"http://[::ffff:c0a8:101]/", "private or reserved targets are not allowed"},
        {"http://[0:0:0:0:0:ffff:7f00:1]/", "private or reserved targets are not allowed"},
        {"http://[64:ff9b::192.168.0.1]/", "private or reserved targets are not allowed"},
        {"http://[2002:c0a8:101::1]/", "private or reserved targets are not allowed"},
        {"http://[::127.0.0.1]/", "private or reserved targets are not allowed"},
        {"http://[fec0::1]/", "private or reserved targets are not allowed"},
        {"http://[2606:4700::1111]:8443/", ""},
        {"http://LOCALHOST/", "local targets are not allowed"},
        {"http://LocalHost:99/", "local targets are not allowed"},
        {"http://a.b.localhost/", "local targets are not allowed"},
        {"http://localhost./", ""},  // a name like any other: refused once it resolves
        {"http://localhost.example/", ""},
        {"http://[::1/", "invalid URL: "},
        {"example.com/page", "invalid URL: "},
    };
    for (const auto& c : cases) {
        auto got = validate_public_http_url(c.url);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(got) << c.url << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << c.url;
            EXPECT_TRUE(got.error().starts_with(c.error)) << c.url << ": " << got.error();
        }
    }
    EXPECT_EQ(normalized_host(*utils::parse_url("http://[::1]:8080/")), "::1");
    EXPECT_EQ(normalized_host(*utils::parse_url("http://Example.COM/")), "example.com");
    EXPECT_EQ(normalized_host(*utils::parse_url("file:///tmp/x")).error(), "URL has no host");
}

TEST(WebGuardThrottle, RetryAfterSecondsOrTheFallbackStepNeverPastEightSeconds) {
    struct Case {
        std::optional<std::string_view> header;
        int retry;
        long long ms;
    };
    const Case cases[] = {
        {"2", 1, 2000},   {"120", 1, 8000},   {"+3", 2, 3000},   {" 5\t", 1, 5000},  {"0", 3, 0},
        {"-1", 1, 1500},  {"-1", 2, 3000},    {"-1", 3, 4500},   {std::nullopt, 1, 1500},
        {"Wed, 21 Oct 2026 07:28:00 GMT", 2, 3000},               {"18446744073709551615", 1, 8000},
        {"18446744073709551616", 1, 1500},    {"3\x01", 1, 1500}, {"", 1, 1500},     {"+", 2, 3000},
        {"1.5", 1, 1500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(throttle_wait(c.header, c.retry), milliseconds(c.ms)) << c.header.value_or("(none)") << " " << c.retry;
    }
}

class WebGuardLoopback : public ::testing::Test {
protected:
    RequestOptions options() {
        RequestOptions o;
        o.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
            if (host == "stand-in.test") return std::vector<std::string>{"127.0.0.1"};
            if (host == "mixed.test") return std::vector<std::string>{"127.0.0.1", "10.0.0.1"};
            if (host == "inside.test") return std::vector<std::string>{"10.0.0.7"};
            if (host == "nowhere.test") return std::vector<std::string>{};
            return std::unexpected("unknown host " + host);
        };
        o.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
        o.sleep = [this](milliseconds wait) -> runtime::Task<void> {
            waits.push_back(wait);
            co_return;
        };
        return o;
    }
    std::string at(std::string_view host, std::string_view path) const {
        return "http://" + std::string(host) + ":" + std::to_string(server.port()) + std::string(path);
    }
    std::expected<WebResponse, std::string> get(const std::string& url, RequestOptions o) {
        return runtime::block_on(request_public(*utils::parse_url(url), std::move(o)));
    }
    std::expected<WebResponse, std::string> get(const std::string& url) { return get(url, options()); }

    test::LoopbackHttpServer server;
    std::vector<milliseconds> waits;
};

TEST_F(WebGuardLoopback, FiveRedirectsAreFollowedAndASixthFails) {
    // /chain?n=N redirects (relatively) to /chain?n=N-1; n=0 is the page.
    server.route("GET", "/chain", [](const test::HttpRequest& request) {
        const int n = std::stoi(request.query_param("n").value_or("0"));
        if (n == 0) {
            test::HttpReply page;
            page.body = "arrived";
            return page;
        }
        return test::HttpReply::redirect("chain?n=" + std::to_string(n - 1), n % 2 == 0 ? 301 : 307);
    });
    auto five = get(at("stand-in.test", "/chain?n=5"));
    ASSERT_TRUE(five) << five.error();
    EXPECT_EQ(five->body, "arrived");
    EXPECT_EQ(five->url.href(), at("stand-in.test", "/chain?n=0"));
    EXPECT_EQ(server.hits("/chain"), 6u);

    auto six = get(at("stand-in.test", "/chain?n=6"));
    ASSERT_FALSE(six);
    EXPECT_EQ(six.error(), "too many redirects");
    EXPECT_EQ(server.hits("/chain"), 12u);  // six more requests, the seventh never sent
}

TEST_F(WebGuardLoopback, RedirectsArePassedThroughTheGuardAgain) {
    server.get("/to-private", test::HttpReply::redirect("http://10.1.2.3/admin"));
    server.get("/to-inside", test::HttpReply::redirect("http://inside.test/"));
    server.get("/to-file", test::HttpReply::redirect("file:///etc/passwd"));
    server.get("/to-creds", test::HttpReply::redirect("http://u:p@stand-in.test/"));
    server.get("/to-localhost", test::HttpReply::redirect("http://app.localhost/"));
    server.get("/to-bad", test::HttpReply::redirect("http://[zz]/"));
    server.get("/no-location", test::HttpReply{.status = 304});
    test::HttpReply non_text = test::HttpReply::redirect("/x");
    non_text.headers = {{"Location", "/caf\xc3\xa9"}};
    server.get("/non-text", non_text);
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/to-private", "private or reserved targets are not allowed"},
        {"/to-inside", "DNS resolved to a private or reserved target"},
        {"/to-file", "only http and https URLs are allowed"},
        {"/to-creds", "embedded URL credentials are not allowed"},
        {"/to-localhost", "local targets are not allowed"},
        {"/to-bad", "invalid redirect URL: "},
        {"/no-location", "redirect has no Location header"},
        {"/non-text", "redirect Location is not valid text"},
    };
    for (const auto& c : cases) {
        auto got = get(at("stand-in.test", c.path));
        ASSERT_FALSE(got) << c.path;
        EXPECT_TRUE(got.error().starts_with(c.error)) << c.path << ": " << got.error();
    }
}

TEST_F(WebGuardLoopback, EveryResolvedAddressMustPassAndNothingIsSentOtherwise) {
    server.get("/", test::HttpReply{.body = "hello"});
    EXPECT_EQ(get(at("mixed.test", "/")).error(), "DNS resolved to a private or reserved target");
    EXPECT_EQ(get(at("nowhere.test", "/")).error(), "DNS lookup returned no addresses");
    EXPECT_EQ(get(at("unknown.test", "/")).error(), "DNS lookup failed: unknown host unknown.test");
    EXPECT_EQ(server.hits("/"), 0u);
    // The system's resolver and the public-only check: a name that
    // resolves to this machine is refused after resolution.
    auto local = get(at("localhost", "/"), RequestOptions{});
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error(), "DNS resolved to a private or reserved target");
    EXPECT_EQ(server.hits("/"), 0u);

    auto page = get(at("stand-in.test", "/"));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->body, "hello");
}

TEST_F(WebGuardLoopback, ThrottledAnswersAreRetriedThreeTimes) {
    server.route("GET", "/busy", [](const test::HttpRequest&) {
        test::HttpReply reply;
        reply.status = 503;
        reply.body = "busy";
        reply.headers = {{"Retry-After", "-1"}};
        return reply;
    });
    auto busy = get(at("stand-in.test", "/busy"));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "web request returned HTTP 503 Service Unavailable");
    EXPECT_EQ(server.hits("/busy"), 4u);
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(1500), milliseconds(3000), milliseconds(4500)}));

    waits.clear();
    server.route("GET", "/later", [](const test::HttpRequest& request) {
        test::HttpReply reply;
        if (request.hit == 1) {
            reply.status = 429;
            reply.headers = {{"Retry-After", "2"}};
        } else {
            reply.body = "served";
        }
        return reply;
    });
    auto later = get(at("stand-in.test", "/later"));
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->body, "served");
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(2000)}));

    server.get("/gone", test::HttpReply{.status = 404, .body = "nothing"});
    EXPECT_EQ(get(at("stand-in.test", "/gone")).error(), "web request returned HTTP 404 Not Found");
}

TEST_F(WebGuardLoopback, TheBodyBoundHoldsWithAndWithoutALength) {
    std::string exact(kMaxWebBody, 'x');
    exact[0] = 'a';
    exact.back() = 'z';
    server.get("/exact", test::HttpReply{.body = exact});
    server.get("/exact-chunked", test::HttpReply{.body = exact, .declare_length = false});
    server.get("/over", test::HttpReply{.body = exact + "!"});
    server.get("/over-chunked", test::HttpReply{.body = exact + "!", .declare_length = false});
    for (const char* path : {"/exact", "/exact-chunked"}) {
        auto got = get(at("stand-in.test", path));
        ASSERT_TRUE(got) << path << ": " << got.error();
        EXPECT_TRUE(got->body == exact) << path << ": " << got->body.size();
    }
    for (const char* path : {"/over", "/over-chunked"}) {
        auto got = get(at("stand-in.test", path));
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error(), "web response exceeds 10485760 bytes") << path;
    }
}

// Pseudo-random bytes (every byte value, no pattern a shifted copy would
// still match) for comparing a streamed body with what was served.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

TEST_F(WebGuardLoopback, ABodySinkTakesTheBodyAndTheTypeInsteadOfMemory) {
    const std::string body = noise(3 * 1024 * 1024 + 17);
    server.get("/hop", test::HttpReply::redirect("/file"));
    server.get("/file", test::HttpReply{.body = body, .content_type = "image/png", .declare_length = false});
    server.get("/empty", test::HttpReply{.content_type = "text/plain"});
    server.get("/big", test::HttpReply{.body = std::string(4097, 'b'), .content_type = "video/mp4"});
    server.get("/big-chunked",
               test::HttpReply{.body = std::string(4097, 'b'), .declare_length = false, .piece_size = 512});
    test::HttpReply odd_type{.body = "x"};
    odd_type.content_type = "image/p\x01ng";
    server.get("/odd-type", odd_type);

    struct Record {
        int starts = 0;
        std::optional<std::string> type;
        std::string bytes;
        bool decline = false;
        bool refuse_writes = false;
    };
    auto streamed = [this](Record& record, std::size_t max_body = kMaxWebBody) {
        RequestOptions o = options();
        o.max_body = max_body;
        o.body_sink = BodySink{
            .start =
                [&record](const std::optional<std::string>& type) {
                    ++record.starts;
                    record.type = type;
                    return !record.decline;
                },
            .write =
                [&record](std::string_view bytes) {
                    record.bytes.append(bytes);
                    return !record.refuse_writes;
                },
        };
        return o;
    };

    // Through a redirect (whose body the sink never sees), byte for byte.
    Record file;
    auto got = get(at("stand-in.test", "/hop"), streamed(file));
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->body.empty());
    EXPECT_EQ(got->content_type, "image/png");
    EXPECT_EQ(file.starts, 1);
    EXPECT_EQ(file.type, "image/png");
    EXPECT_TRUE(file.bytes == body) << file.bytes.size() << " of " << body.size();

    // Without a sink the same answer stays in memory, with its type.
    auto kept = get(at("stand-in.test", "/file"));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->body == body);
    EXPECT_EQ(kept->content_type, "image/png");

    // An empty body is still announced to the sink.
    Record empty;
    ASSERT_TRUE(get(at("stand-in.test", "/empty"), streamed(empty)));
    EXPECT_EQ(empty.starts, 1);
    EXPECT_EQ(empty.type, "text/plain");

    // A type that is not plain text is not passed on.
    Record odd;
    ASSERT_TRUE(get(at("stand-in.test", "/odd-type"), streamed(odd)));
    EXPECT_EQ(odd.type, std::nullopt);

    // Declined: nothing written.
    Record declined{.decline = true};
    EXPECT_EQ(get(at("stand-in.test", "/file"), streamed(declined)).error(), "web response declined");
    EXPECT_TRUE(declined.bytes.empty());

    Record refused{.refuse_writes = true};
    EXPECT_EQ(get(at("stand-in.test", "/file"), streamed(refused)).error(), "failed to store web response");

    // Past the bound: an announced length is refused before the sink hears
    // of the answer; a hidden one stops with no more than the bound taken.
    Record announced;
    EXPECT_EQ(get(at("stand-in.test", "/big"), streamed(announced, 4096)).error(), "web response exceeds 4096 bytes");
    EXPECT_EQ(announced.starts, 0);
    Record hidden;
    EXPECT_EQ(get(at("stand-in.test", "/big-chunked"), streamed(hidden, 4096)).error(),
              "web response exceeds 4096 bytes");
    EXPECT_LE(hidden.bytes.size(), 4096u);
}

TEST_F(WebGuardLoopback, TheRequestNamesTheAgentWebTools) {
    std::string agent;
    server.route("GET", "/who", [&agent](const test::HttpRequest& request) {
        agent = request.header("User-Agent");
        return test::HttpReply{.body = "ok"};
    });
    ASSERT_TRUE(get(at("stand-in.test", "/who")));
    EXPECT_EQ(agent, web_user_agent());
    EXPECT_TRUE(agent.starts_with("Tavik/0.80.0 ("));
    EXPECT_TRUE(agent.ends_with("; desktop video editor agent web tools)"));
}

TEST_F(WebGuardLoopback, APostSendsItsBodyAndHeadersAndRedirectsFollowTheUsualRules) {
    std::vector<test::HttpRequest> seen;
    std::mutex lock;
    auto keep = [&](const test::HttpRequest& request) {
        std::lock_guard held(lock);
        seen.push_back(request);
    };
    server.route("POST", "/api", [&](const test::HttpRequest& request) {
        keep(request);
        return test::HttpReply{.body = "took " + std::to_string(request.body.size())};
    });
    // /see-other answers a POST as a form would be: 303 to a page read with GET.
    server.route("POST", "/see-other", [&](const test::HttpRequest& request) {
        keep(request);
        return test::HttpReply::redirect("/landing", 303);
    });
    server.route("GET", "/landing", [&](const test::HttpRequest& request) {
        keep(request);
        return test::HttpReply{.body = "landed"};
    });
    server.route("POST", "/moved", [&](const test::HttpRequest& request) {
        keep(request);
        return test::HttpReply::redirect(at("other.test", "/api"), 307);
    });
    server.route("POST", "/to-private", [&](const test::HttpRequest& request) {
        keep(request);
        return test::HttpReply::redirect("http://10.1.2.3/api", 307);
    });
    auto post = [this](const std::string& path) {
        RequestOptions o = options();
        const auto plain = o.resolve;
        o.resolve = [plain](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
            if (host == "other.test") return std::vector<std::string>{"127.0.0.1"};
            return plain(host);
        };
        o.method = WebMethod::post;
        // Past the size at which a transfer would otherwise wait for "100 Continue".
        o.body = "{\"videoId\":\"" + std::string(200'000, 'v') + "\"}";
        o.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}, {"X-Kind", "player"}};
        return get(at("stand-in.test", path), std::move(o));
    };
    const std::string body = "{\"videoId\":\"" + std::string(200'000, 'v') + "\"}";

    auto direct = post("/api");
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_EQ(direct->body, "took " + std::to_string(body.size()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, body);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer t");
    EXPECT_EQ(seen[0].header("X-Kind"), "player");
    EXPECT_EQ(seen[0].header("User-Agent"), web_user_agent());
    EXPECT_EQ(seen[0].header("Expect"), "");

    // 303: the next hop is a GET without the body or its type; the origin
    // is the same, so the credentials stay.
    seen.clear();
    auto other = post("/see-other");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(other->body, "landed");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[1].header("Content-Type"), "");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer t");

    // 307 to another origin: the POST is repeated with its body, without
    // the credentials.
    seen.clear();
    auto moved = post("/moved");
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, body);
    EXPECT_EQ(seen[1].header("Host"), "other.test:" + std::to_string(server.port()));
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].header("X-Kind"), "player");
    EXPECT_EQ(seen[1].header("Authorization"), "");

    // The guard holds for a POST's redirect as for any other.
    auto inside = post("/to-private");
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(), "private or reserved targets are not allowed");
}

TEST_F(WebGuardLoopback, AHeaderThatCouldSplitTheRequestIsRefusedBeforeSending) {
    server.get("/", test::HttpReply{.body = "hello"});
    const std::vector<std::pair<WebHeader, std::string>> cases{
        {{"X-Note", "a\r\nX-Injected: 1"}, "invalid request header: X-Note"},
        {{"X-Note", std::string("a\0b", 3)}, "invalid request header: X-Note"},
        {{"Bad Name", "v"}, "invalid request header: Bad Name"},
        {{"", "v"}, "invalid request header: "},
    };
    for (const auto& [header, error] : cases) {
        RequestOptions o = options();
        o.headers = {{"X-Fine", "v"}, header};
        auto got = get(at("stand-in.test", "/"), std::move(o));
        ASSERT_FALSE(got) << header.first;
        EXPECT_EQ(got.error(), error);
    }
    EXPECT_EQ(server.hits("/"), 0u);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web
