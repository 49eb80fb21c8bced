// The web_search chain and DuckDuckGo's results page: the hits read from a
// fixture page (redirect links, refused targets, missing parts, the limit,
// a page nested 100000 levels deep on a small stack), the reply's shape,
// and the chain's order and lines against loopback stand-ins of every
// service, reached under a stand-in name through the test's resolver.

#include "agent/tools/web_search.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace tavik::commands::agent_tools::web {
namespace {

using Json = nlohmann::json;

std::string result_block(std::string_view href, std::string_view title, std::string_view snippet) {
    std::string out = "<div class=\"result results_links web-result\"><h2 class=\"result__title\"><a class=\"result__a\"";
    if (!href.empty()) out += " href=\"" + std::string(href) + "\"";
    out += ">" + std::string(title) + "</a></h2>";
    if (!snippet.empty()) out += "<a class=\"result__snippet\">" + std::string(snippet) + "</a>";
    return out + "</div>";
}

std::string page(const std::string& blocks) {
    return "<!DOCTYPE html><html><head><title>q at DuckDuckGo</title></head><body><div id=links>" + blocks +
           "</div></body></html>";
}

TEST(DuckDuckGoResults, RedirectLinksRefusedTargetsAndMissingParts) {
    const std::string html = page(
        result_block("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1%26c%3D2&amp;rut=abc",
                     "  Example\n <b>A</b> ", "first <b>snippet</b>\n text") +
        result_block("//duckduckgo.com/l/?rut=abc", "redirect without target", "s") +
        result_block("http://192.168.1.1/admin", "private target", "s") +
        result_block("/l/?uddg=http%3A%2F%2F10.0.0.1%2F", "private target behind the redirect", "s") +
        result_block("", "no link", "s") + "<div class=\"result\"><p>no result link</p></div>" +
        result_block("https://other.example/p q", "Direct &amp; plain", "") +
        result_block("javascript:alert(1)", "script", "s"));
    const auto hits = extract_duckduckgo_results(html, 10);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0], (WebSearchResult{"Example A", "https://example.com/a?b=1&c=2", "first snippet text"}));
    // No snippet element: an empty snippet; the address as the parser writes it.
    EXPECT_EQ(hits[1], (WebSearchResult{"Direct & plain", "https://other.example/p%20q", ""}));
}

TEST(DuckDuckGoResults, TheLimitKeepsPageOrder) {
    std::string blocks;
    for (int i = 0; i < 30; ++i) {
        blocks += result_block("https://example.com/" + std::to_string(i), "t" + std::to_string(i), "s");
    }
    const auto hits = extract_duckduckgo_results(page(blocks), 10);
    ASSERT_EQ(hits.size(), 10u);
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].url, "https://example.com/" + std::to_string(i));
}

// `work` on a thread of its own with a 1 MiB stack.
void on_one_mib_stack(std::function<void()> work) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* w) -> void* {
                      (*static_cast<std::function<void()>*>(w))();
                      return nullptr;
                  },
                  &work),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(DuckDuckGoResults, ADeeplyNestedPageIsReadWithoutRecursion) {
    // Neither the walks nor the parse's teardown may take a stack frame per
    // level; the hit sits at the bottom of 100000 levels.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<div>";
    deep += result_block("https://example.com/deep", "deep <i>title</i>", "deep snippet");
    std::vector<WebSearchResult> hits;
    on_one_mib_stack([&] { hits = extract_duckduckgo_results(page(deep), 5); });
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (WebSearchResult{"deep title", "https://example.com/deep", "deep snippet"}));
}

TEST(SearchReply, SortedKeysAndSkippedOnlyWhenGiven) {
    const std::vector<WebSearchResult> hits{{"T", "https://a.example/", "S"}};
    EXPECT_EQ(search_reply("Exa", hits, {}),
              R"({"engine":"Exa","results":[{"snippet":"S","title":"T","url":"https://a.example/"}]})");
    EXPECT_EQ(search_reply("DuckDuckGo", {}, {"Exa: no results"}),
              R"({"engine":"DuckDuckGo","results":[],"skipped":["Exa: no results"]})");
}

// Every service of the chain on one loopback server: Exa and Parallel as
// MCP endpoints, DuckDuckGo's page and Wikipedia's editions under the
// stand-in name. Each answer is set by the test; every request is kept.
class WebSearchChain : public ::testing::Test {
protected:
    WebSearchChain() {
        for (const char* path : {"/exa", "/parallel"}) {
            server.route("POST", path, [this, path](const test::HttpRequest& request) {
                std::lock_guard lock(mutex);
                asked.push_back(request);
                const auto& reply = std::string(path) == "/exa" ? exa : parallel;
                return reply;
            });
        }
        server.route("GET", "/html/", [this](const test::HttpRequest& request) {
            std::lock_guard lock(mutex);
            asked.push_back(request);
            return duckduckgo;
        });
        for (const char* edition : {"/ko/w/api.php", "/en/w/api.php"}) {
            server.route("GET", edition, [this](const test::HttpRequest& request) {
                std::lock_guard lock(mutex);
                asked.push_back(request);
                return wikipedia;
            });
        }
    }

    static test::HttpReply mcp_text(const std::string& text) {
        return test::HttpReply{
            .body = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}}
                        .dump(),
            .content_type = "application/json"};
    }
    static test::HttpReply wikipedia_hits(const std::vector<std::string>& titles) {
        Json hits = Json::array();
        for (const auto& t : titles) hits.push_back({{"title", t}, {"snippet", "about " + t}});
        return test::HttpReply{.body = Json{{"query", {{"search", hits}}}}.dump(), .content_type = "application/json"};
    }

    WebServices services() const {
        WebServices s;
        s.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
            if (host == "stand-in.test") return std::vector<std::string>{"127.0.0.1"};
            return std::unexpected("unknown host " + host);
        };
        s.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
        const std::string base = "http://stand-in.test:" + std::to_string(server.port());
        s.keyless = KeylessEndpoints{server.url("/exa"), server.url("/parallel")};
        s.search_base = base + "/html/";
        s.wikipedia_pattern = base + "/{lang}";
        return s;
    }
    executor_web::ToolResult search(const Json& args) {
        return runtime::block_on(executor_web::run_web_search(args.dump(), services()));
    }
    std::vector<test::HttpRequest> requests() {
        std::lock_guard lock(mutex);
        return asked;
    }

    // Defaults: every service answers with nothing.
    test::HttpReply exa = mcp_text("no result blocks here");
    test::HttpReply parallel = mcp_text(R"({"results":[]})");
    test::HttpReply duckduckgo{.body = page(""), .content_type = "text/html"};
    test::HttpReply wikipedia = wikipedia_hits({});
    std::mutex mutex;
    std::vector<test::HttpRequest> asked;
    test::LoopbackHttpServer server;
};

TEST_F(WebSearchChain, TheFirstServiceThatHasHitsAnswersWithTheLinesBeforeIt) {
    exa = test::HttpReply{.status = 500, .body = "down"};
    duckduckgo.body = page(result_block("//duckduckgo.com/l/?uddg=https%3A%2F%2Ffox.example%2F", "Red fox", "a fox"));
    const auto found = search({{"query", "  red fox "}, {"region", "kr"}, {"period", "week"}});
    ASSERT_FALSE(found.is_error) << found.text;
    const auto reply = Json::parse(found.text);
    EXPECT_EQ(reply["engine"], "DuckDuckGo");
    EXPECT_EQ(reply["results"], Json::parse(R"([{"snippet":"a fox","title":"Red fox","url":"https://fox.example/"}])"));
    ASSERT_EQ(reply["skipped"].size(), 2u);
    EXPECT_TRUE(reply["skipped"][0].get<std::string>().starts_with("Exa: search returned HTTP 500")) << reply["skipped"][0];
    EXPECT_EQ(reply["skipped"][1], "Parallel: no results");
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);  // Exa, Parallel, DuckDuckGo; Wikipedia is never asked
    EXPECT_EQ(sent[2].query, "q=red+fox");  // trimmed; region and period are not the web chain's

    // The first service answers: no skipped lines, nothing else asked.
    exa = mcp_text("Title: Fox\nURL: https://exa.example/fox\nText: a fox\n");
    const auto first = search({{"query", "fox"}});
    ASSERT_FALSE(first.is_error) << first.text;
    EXPECT_EQ(Json::parse(first.text)["engine"], "Exa");
    EXPECT_FALSE(Json::parse(first.text).contains("skipped"));
    EXPECT_EQ(requests().size(), 4u);
}

TEST_F(WebSearchChain, TheBotCheckAddsItsLineAndKoreanGoesToTheKoreanEdition) {
    // The bot check wins even over a page that lists results.
    duckduckgo.body = page("<div id=anomaly-modal></div>" + result_block("https://example.com/", "t", "s"));
    wikipedia = wikipedia_hits({"야시장"});
    const auto found = search({{"query", "서울 야시장"}, {"limit", 0}});
    ASSERT_FALSE(found.is_error) << found.text;
    const auto reply = Json::parse(found.text);
    EXPECT_EQ(reply["engine"], "Wikipedia");
    EXPECT_EQ(reply["skipped"],
              Json::parse(R"(["Exa: no results","Parallel: no results","DuckDuckGo: refused this machine with a bot check"])"));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].path, "/ko/w/api.php");
    EXPECT_EQ(sent[3].query_param("srlimit"), "1");  // limit 0 counts as 1
    EXPECT_EQ(Json::parse(sent[0].body)["params"]["arguments"]["numResults"], 1);
}

TEST_F(WebSearchChain, FailureLinesAndTheirOrder) {
    // Nothing anywhere: the three lines, then Wikipedia's.
    const auto none = search({{"query", "zzz"}, {"limit", 50}, {"source", "TikTok"}});
    ASSERT_TRUE(none.is_error);
    EXPECT_EQ(Json::parse(none.text)["error"],
              "no search engine found anything (Exa: no results; Parallel: no results; DuckDuckGo: no results; "
              "Wikipedia: no match). Try other words, or open a source you know with web_fetch.");
    EXPECT_EQ(requests().back().path, "/en/w/api.php");
    EXPECT_EQ(requests().back().query_param("srlimit"), "20");  // 50 counts as 20

    // Wikipedia's own failure ends the tool with its message alone.
    wikipedia = test::HttpReply{.body = "<html>not json</html>", .content_type = "text/html"};
    duckduckgo = test::HttpReply{.status = 404, .body = "gone"};
    const auto broken = search({{"query", "zzz"}});
    ASSERT_TRUE(broken.is_error);
    const std::string message = Json::parse(broken.text)["error"];
    EXPECT_TRUE(message.starts_with("Wikipedia search reply is not JSON: ")) << message;

    // A blank query fails before any request.
    const std::size_t before = requests().size();
    const auto blank = search({{"query", " \t\u3000"}});
    ASSERT_TRUE(blank.is_error);
    EXPECT_EQ(Json::parse(blank.text)["error"], "query must not be empty");
    EXPECT_EQ(requests().size(), before);
}

TEST_F(WebSearchChain, AFailedDuckDuckGoFetchIsALine) {
    duckduckgo = test::HttpReply{.status = 404, .body = "gone"};
    wikipedia = wikipedia_hits({"Fox"});
    const auto found = search({{"query", "fox"}});
    ASSERT_FALSE(found.is_error) << found.text;
    const auto skipped = Json::parse(found.text)["skipped"];
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_TRUE(skipped[2].get<std::string>().starts_with("DuckDuckGo: ")) << skipped[2];
    EXPECT_NE(skipped[2], "DuckDuckGo: no results");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web
