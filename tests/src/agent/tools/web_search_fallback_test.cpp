// Wikipedia as the search chain's last step: the plain query, the edition
// a query goes to, the hits read from the reply, and the request against a
// loopback stand-in reached under the editions' stand-in names.

#include "agent/tools/web_search_fallback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace tavik::commands::agent_tools::web {
namespace {

using Json = nlohmann::json;

TEST(WikipediaFallback, PlainQueryEditionAndHits) {
    EXPECT_EQ(wikipedia_query("filetype:pdf night  market"), "night market");
    EXPECT_EQ(wikipedia_query("site:a.com filetype:pdf"), "");
    EXPECT_EQ(wikipedia_query("seoul\u3000night\tsite:x.kr"), "seoul night");  // an ideographic blank separates too

    EXPECT_EQ(wikipedia_edition("서울 야시장"), "ko");
    EXPECT_EQ(wikipedia_edition("night \u3131"), "ko");  // one compatibility jamo
    EXPECT_EQ(wikipedia_edition("東京の夜市"), "en");
    EXPECT_EQ(wikipedia_edition("北京夜市"), "en");
    EXPECT_EQ(wikipedia_edition("night market"), "en");

    const std::string base = "https://en.wikipedia.org";
    EXPECT_EQ(parse_wikipedia_search(Json{{"title", "New York City"}, {"snippet", "x"}}, base),
              (WebSearchResult{"New York City", "https://en.wikipedia.org/wiki/New_York_City", "x"}));
    EXPECT_EQ(parse_wikipedia_search(Json{{"title", "AC/DC (band)"}}, base)->url,
              "https://en.wikipedia.org/wiki/AC%2FDC_(band)");
    EXPECT_EQ(parse_wikipedia_search(Json{{"title", "서울"}}, base)->url,
              "https://en.wikipedia.org/wiki/%EC%84%9C%EC%9A%B8");
    EXPECT_EQ(parse_wikipedia_search(
                  Json{{"title", "T"}, {"snippet", "a <span class=\"searchmatch\">word</span> &amp;quot;"}}, base)
                  ->snippet,
              "a word &quot;");
    EXPECT_EQ(parse_wikipedia_search(Json{{"title", 5}}, base), std::nullopt);
    EXPECT_EQ(parse_wikipedia_search(Json::array(), base), std::nullopt);
}

class WikipediaLoopback : public ::testing::Test {
protected:
    WikipediaOptions options() const {
        WikipediaOptions o;
        o.edition_pattern = "http://{lang}.wiki.test:" + std::to_string(server.port());
        o.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
            if (host == "ko.wiki.test" || host == "en.wiki.test") return std::vector<std::string>{"127.0.0.1"};
            return std::unexpected("unknown host " + host);
        };
        o.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
        return o;
    }
    std::expected<std::vector<WebSearchResult>, std::string> search(const std::string& query, std::size_t limit,
                                                                    WikipediaOptions o) {
        return runtime::block_on(wikipedia_search(query, limit, std::move(o)));
    }

    test::LoopbackHttpServer server;
};

TEST_F(WikipediaLoopback, TheEditionsSearchApiAndItsReply) {
    std::vector<test::HttpRequest> asked;
    server.route("GET", "/w/api.php", [&asked](const test::HttpRequest& request) {
        asked.push_back(request);
        Json hits = Json::array();
        for (int i = 1; i <= 10; ++i) hits.push_back({{"title", "Hit " + std::to_string(i)}, {"snippet", "s"}});
        hits.insert(hits.begin(), Json{{"snippet", "no title"}});
        return test::HttpReply{.body = Json{{"query", {{"search", hits}}}}.dump()};
    });
    auto found = search("서울 site:kr 야시장", 3, options());
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ((*found)[0].title, "Hit 1");
    EXPECT_EQ((*found)[2].url, "http://ko.wiki.test:" + std::to_string(server.port()) + "/wiki/Hit_3");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Host"), "ko.wiki.test:" + std::to_string(server.port()));
    EXPECT_EQ(asked[0].query,
              "action=query&list=search&format=json&srlimit=3&srsearch=%EC%84%9C%EC%9A%B8+%EC%95%BC%EC%8B%9C%EC%9E%A5");

    auto colons = search("site:only.example", 5, options());
    ASSERT_TRUE(colons);
    EXPECT_EQ(asked.back().header("Host"), "en.wiki.test:" + std::to_string(server.port()));
    EXPECT_EQ(asked.back().query_param("srsearch"), "");
}

TEST_F(WikipediaLoopback, EmptyRepliesAndFailures) {
    server.route("GET", "/w/api.php", [](const test::HttpRequest& request) {
        const auto q = request.query_param("srsearch").value_or("");
        if (q == "broken") return test::HttpReply{.body = "<html>maintenance</html>"};
        if (q == "down") return test::HttpReply{.status = 502};
        if (q == "moved") return test::HttpReply::redirect("http://192.168.0.10/w/api.php");
        return test::HttpReply{.body = R"({"batchcomplete":""})"};
    });
    EXPECT_TRUE(search("nothing", 5, options())->empty());
    EXPECT_TRUE(search("broken", 5, options()).error().starts_with("Wikipedia search reply is not JSON: "));
    EXPECT_EQ(search("down", 5, options()).error(), "web request returned HTTP 502 Bad Gateway");
    EXPECT_EQ(search("moved", 5, options()).error(), "private or reserved targets are not allowed");
    auto o = options();
    o.edition_pattern = "http://[{lang}";
    EXPECT_TRUE(search("x", 5, o).error().starts_with("search URL is invalid: "));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web
