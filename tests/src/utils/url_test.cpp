#include "utils/url.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::utils {
namespace {

struct Case {
    std::string input;
    std::string base;  // empty: no base
};

// Inputs that reach the parser from stylesheets, markup and file links, and
// the corners of the algorithm (hosts, ports, dot segments, escaping).
const std::vector<Case> kCases = {
    {"https://cdn.jsdelivr.net/npm/gsap@3.15.1/dist/gsap.min.js", ""},
    {"HTTPS://Fonts.GoogleAPIs.com:443/css2?family=Inter:wght@400;700&display=swap", ""},
    {"http://example.com:8080", ""},
    {"http://example.com:80/a", ""},
    {"http://example.com:65536/", ""},
    {"http://example.com:8x/", ""},
    {"http://:80/", ""},
    {"http:///a/b", ""},
    {"http://a:/", ""},
    {"http://user:pa ss@host/x", ""},
    {"http://a@b@c/", ""},
    {"http://a b/", ""},
    {"http://ex%41mple.com/", ""},
    {"http://\xE4\xBE\x8B\xE3\x81\x88.jp/", ""},
    {"http://0x7f.1/", ""},
    {"http://1.2.3.4.5/", ""},
    {"http://999999999999/", ""},
    {"http://1.2.3.09/", ""},
    {"http://[::1]:3000/", ""},
    {"http://[1:2::3:4]/", ""},
    {"http://[::ffff:1.2.3.4]/", ""},
    {"http://[1:0:0:2:0:0:0:3]/", ""},
    {"http://[1::2::3]/", ""},
    {"http://a/b/c/%2e%2E/d", ""},
    {"http://a/b/./c/../../d/.", ""},
    {"http://a/?q=1 2'\"<>", ""},
    {"http://a/#frag `x` <y>", ""},
    {"http://a/p a{t}h`^|", ""},
    {"http://a/\xC3\xA9t\xC3\xA9?\xC3\xA9#\xC3\xA9", ""},
    {"  http://a/\t b\n ", ""},
    {"http:\\\\a\\b\\c", ""},
    {"relative/no/base", ""},
    {"", "http://a/b?q#f"},
    {"./woff2/PretendardVariable.woff2", "https://cdn.jsdelivr.net/gh/orioncactus/pretendard@v1.3.9/dist/web/variable/pretendardvariable.css"},
    {"../fonts/x.woff", "https://h/a/b/c.css"},
    {"../../../../x", "https://h/a/b/c.css"},
    {"/abs/y.css", "https://h/a/b/c.css?v=1"},
    {"//fonts.gstatic.com/s/inter/v1/a.woff2", "https://fonts.googleapis.com/css2?family=Inter"},
    {"?other", "https://h/a/b/c.css?v=1#x"},
    {"#top", "https://h/a/b/c.css?v=1#x"},
    {"x.png?v=2#frag", "https://h/a/b/"},
    {"\\\\other\\y", "https://h/a/"},
    {"http:foo", "http://h/a/b"},
    {"http:/foo", "http://h/a/b"},
    {"https:foo", "http://h/a/b"},
    {"data:font/woff2;base64,AAAA", "https://h/a.css"},
    {"mailto:x@y", ""},
    {"file:///tmp/a b.png", ""},
    {"file://localhost/etc/passwd", ""},
    {"file://host.example/share/x", ""},
    {"file:///a/../../b", ""},
    {"file:/a/b", ""},
    {"file:a/b", ""},
    {"file:///p/%2e%2e/q?x#y", ""},
    {"c.png", "file:///project/graphic/index.html"},
    {"../results/x.png", "file:///project/graphic/index.html"},
    {"//server/share", "file:///project/graphic/index.html"},
};

TEST(Url, ParsesAndResolvesAsNodeDoes) {
    test::ScratchDir scratch("url");
    nlohmann::json cases = nlohmann::json::array();
    for (const Case& c : kCases) cases.push_back({c.input, c.base});
    const auto input = scratch.path() / "cases.json";
    std::ofstream(input) << cases.dump();
    const std::string script =
        "const cases = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        "const out = cases.map(([input, base]) => {"
        "  try { return (base ? new URL(input, base) : new URL(input)).href; } catch (e) { return null; }"
        "});"
        "process.stdout.write(JSON.stringify(out));";
    const auto output = test::shell_output("node -e " + test::shell_quote(script) + " " +
                                           test::shell_quote(input.string()));
    ASSERT_TRUE(output.has_value()) << "node did not run";
    const auto expected = nlohmann::json::parse(*output);
    ASSERT_EQ(expected.size(), kCases.size());

    for (std::size_t i = 0; i < kCases.size(); ++i) {
        const Case& c = kCases[i];
        std::expected<Url, std::string> got;
        if (c.base.empty()) {
            got = parse_url(c.input);
        } else {
            auto base = parse_url(c.base);
            ASSERT_TRUE(base.has_value()) << c.base;
            got = parse_url(c.input, &*base);
        }
        const std::string shown = got ? got->href() : "failure: " + got.error();
        if (expected[i].is_null()) {
            EXPECT_FALSE(got.has_value()) << "input " << c.input << " base " << c.base << " gave " << shown;
        } else {
            EXPECT_EQ(shown, expected[i].get<std::string>()) << "input " << c.input << " base " << c.base;
        }
    }
}

TEST(Url, FilePathsRoundTrip) {
    const std::vector<std::string> paths = {"/tmp/a b/c#d?.png", "/x/%41/\xC3\xA9/it's", "/", "/a\\b"};
    for (const std::string& path : paths) {
        auto url = file_url_from_path(path);
        ASSERT_TRUE(url.has_value()) << path;
        // The text must read back as the same URL, not only the structure.
        auto reparsed = parse_url(url->href());
        ASSERT_TRUE(reparsed.has_value()) << url->href();
        EXPECT_EQ(reparsed->href(), url->href());
        auto back = file_url_to_path(*reparsed);
        ASSERT_TRUE(back.has_value()) << url->href();
        EXPECT_EQ(back->native(), path) << url->href();
    }
    EXPECT_FALSE(file_url_from_path("relative/x").has_value());
    EXPECT_FALSE(file_url_to_path(*parse_url("file://host.example/x")).has_value());
    EXPECT_FALSE(file_url_to_path(*parse_url("https://h/x")).has_value());
}

}  // namespace
}  // namespace tavik::utils
