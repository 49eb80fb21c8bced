// The keyless search services: reading their replies (plain JSON, event
// streams, error members, isError results), Exa's block text, Parallel's
// JSON, page titles; the reply bound and error pages on a loopback server;
// and the whole keyless step against the SDK's own MCP server on a
// stateless transport, in both answer modes.

#include "agent/tools/web_search_keyless.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/tools/web_request.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "support/spawned_program.hpp"

namespace tavik::commands::agent_tools::web {
namespace {

TEST(KeylessReply, PlainJsonAndEventStreamCandidates) {
    struct Case {
        const char* body;
        std::expected<std::string, std::string> want;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":""},{"type":"text","text":"second"}]}})",
         "second"},
        {"event: message\r\ndata: {\"result\":{\"content\":[{\"text\":\"streamed\"}]}}\r\n\r\n", "streamed"},
        {"event: message\ndata: not json\ndata: {\"result\":{\"content\":[{\"text\":7},{\"text\":\"late\"}]}}\n", "late"},
        {R"({"result":{"isError":true}})", std::unexpected("search engine error: ")},
        {R"({"result":{"isError":true,"content":[{"text":"rate"},{"text":"limited"}]}})",
         std::unexpected("search engine error: rate limited")},
        {R"({"error":{"code":-32601,"message":"Method not found"}})",
         std::unexpected("search engine error: Method not found")},
        {R"({"error":"plain"})", std::unexpected(R"(search engine error: "plain")")},
        // An error in the first candidate ends the reading, whatever follows.
        {"data: {\"error\":{\"code\":1}}\ndata: {\"result\":{\"content\":[{\"text\":\"good\"}]}}",
         std::unexpected(R"(search engine error: {"code":1})")},
        // A whole body that is no JSON text on its own is passed over for its lines.
        {"{\"error\":1}\ndata: {\"result\":{\"content\":[{\"text\":\"good\"}]}}", "good"},
        {R"({"result":{"content":[{"text":""}]}})", std::unexpected("search engine reply held no results")},
        {"data:{\"result\":{\"content\":[{\"text\":\"no blank\"}]}}", std::unexpected("search engine reply held no results")},
        {"", std::unexpected("search engine reply held no results")},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_text(c.body), c.want) << c.body;
}

TEST(KeylessReply, ExaBlocksParallelResultsAndTitles) {
    const std::string exa =
        "Title: First\r\nURL: https://a.example/1\r\nHighlights: dropped\r\none\r\ntwo\r\nthree\r\n\r\nPublished: x\r\n"
        "after published\n---\n"
        "Title: No address\nHighlights:\nlost\n---\n"
        "URL: https://a.example/3\nHighlights:\n  padded  \nAuthor: a\nignored\nHighlights:\nagain\n---\n"
        "Title: Fourth\nURL: https://a.example/4";
    const auto all = parse_exa(exa, 10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], (WebSearchResult{"First", "https://a.example/1", "one two three"}));
    EXPECT_EQ(all[1], (WebSearchResult{"", "https://a.example/3", "padded again"}));
    EXPECT_EQ(all[2], (WebSearchResult{"Fourth", "https://a.example/4", ""}));
    EXPECT_EQ(parse_exa(exa, 1).size(), 1u);
    const auto long_snippet = parse_exa("URL: u\nHighlights:\n" + std::string(1000, 'x'), 5);
    ASSERT_EQ(long_snippet.size(), 1u);
    EXPECT_EQ(long_snippet[0].snippet.size(), kSearchSnippetChars);

    const auto parallel = parse_parallel(
        R"({"results":[{"url":"https://p/1","title":"T","excerpts":[3,"a","b"]},{"title":"x"},{"url":5},)"
        R"({"url":"https://p/2","excerpts":"not a list"},{"url":"https://p/3"}]})",
        2);
    ASSERT_TRUE(parallel);
    EXPECT_EQ(*parallel, (std::vector<WebSearchResult>{{"T", "https://p/1", "a b"}, {"", "https://p/2", ""}}));
    EXPECT_TRUE(parse_parallel(R"({"other":1})", 5)->empty());
    EXPECT_TRUE(parse_parallel("[1]", 5)->empty());
    EXPECT_TRUE(parse_parallel("Search failed", 5).error().starts_with("unexpected Parallel reply: "));

    EXPECT_EQ(document_title("Title: The page \n# Heading\n"), "The page");
    EXPECT_EQ(document_title("\n#\n  # Heading one  \nTitle: later"), "Heading one");
    EXPECT_EQ(document_title("#Heading without blank\nbody"), "");
    EXPECT_EQ(document_title(""), "");

    EXPECT_EQ(parallel_session_id().size(), 32u);
    EXPECT_EQ(parallel_session_id().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(&parallel_session_id(), &parallel_session_id());
}

std::expected<std::string, std::string> keyless_call_at(const std::string& endpoint, const std::string& tool = "t") {
    return runtime::block_on(mcp_call(endpoint, tool, nlohmann::json::object()));
}

TEST(KeylessCall, TheRequestTheBoundAndErrorPages) {
    test::LoopbackHttpServer server;
    test::HttpRequest seen;
    server.route("POST", "/mcp", [&seen](const test::HttpRequest& request) {
        seen = request;
        test::HttpReply reply;
        reply.content_type = "text/event-stream";
        reply.body = "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"content\":[{\"text\":\"hit\"}]}}\n\n";
        return reply;
    });
    const auto hit = runtime::block_on(mcp_call(server.url("/mcp"), "web_search_exa", {{"query", "q"}, {"numResults", 3}}));
    EXPECT_EQ(hit, "hit");
    EXPECT_EQ(seen.header("User-Agent"), web_user_agent());
    EXPECT_EQ(seen.header("Accept"), "application/json, text/event-stream");
    EXPECT_TRUE(seen.header("Content-Type").starts_with("application/json"));
    EXPECT_TRUE(seen.header("Mcp-Session-Id").empty());
    EXPECT_EQ(nlohmann::json::parse(seen.body),
              nlohmann::json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call",)"
                                    R"("params":{"name":"web_search_exa","arguments":{"query":"q","numResults":3}}})"));

    // A JSON answer padded with blanks to exactly the bound is read; one
    // byte more is refused, with and without a declared length.
    const std::string answer = R"({"result":{"content":[{"text":"edge"}]}})";
    const std::string exact = answer + std::string(kMaxSearchReply - answer.size(), ' ');
    server.route("POST", "/exact", [&exact](const test::HttpRequest&) { return test::HttpReply{.body = exact}; });
    server.route("POST", "/over", [&exact](const test::HttpRequest&) { return test::HttpReply{.body = exact + " "}; });
    server.route("POST", "/over-chunked", [&exact](const test::HttpRequest&) {
        return test::HttpReply{.body = exact + " ", .declare_length = false};
    });
    EXPECT_EQ(keyless_call_at(server.url("/exact")), "edge");
    EXPECT_EQ(keyless_call_at(server.url("/over")).error(), "search reply exceeds 2097152 bytes");
    EXPECT_EQ(keyless_call_at(server.url("/over-chunked")).error(), "search reply exceeds 2097152 bytes");

    // An error page is cut to its first 200 characters; the size bound
    // comes first even for an error page.
    const std::string page = "<html>" + std::string(300, 'e') + "</html>";
    server.route("POST", "/broken", [&page](const test::HttpRequest&) { return test::HttpReply{.status = 500, .body = page}; });
    EXPECT_EQ(keyless_call_at(server.url("/broken")).error(), "search returned HTTP 500 Internal Server Error: " + page.substr(0, 200));
    server.route("POST", "/huge-error", [&exact](const test::HttpRequest&) {
        return test::HttpReply{.status = 502, .body = exact + exact};
    });
    EXPECT_EQ(keyless_call_at(server.url("/huge-error")).error(), "search reply exceeds 2097152 bytes");
    server.route("POST", "/rpc-error", [](const test::HttpRequest&) {
        return test::HttpReply{.body = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"overloaded"}})"};
    });
    EXPECT_EQ(keyless_call_at(server.url("/rpc-error")).error(), "search engine error: overloaded");

    const auto refused = keyless_call_at("http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/mcp");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("search request failed: ")) << refused.error();
}

// The SDK's server, started in the mode the test names.
class KeylessSdkPeer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string script = std::string(TAVIK_TEST_DATA_DIR) + "/../support/mcp/keyless_search_peer.mjs";
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_ = test::spawn_program({"node", script, GetParam()}, fds[1]);
        ::close(fds[1]);
        ASSERT_GT(pid_, 0) << "node is not on PATH";
        std::FILE* out = ::fdopen(fds[0], "r");
        char line[32] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        std::fclose(out);
        ASSERT_TRUE(read) << "the keyless search stand-in did not start (scripts/setup installs its SDK)";
        endpoint_ = "http://127.0.0.1:" + std::string(line, std::strcspn(line, "\n")) + "/mcp";
    }
    void TearDown() override { test::stop_program(pid_); }

    KeylessEndpoints both() const { return KeylessEndpoints{endpoint_, endpoint_}; }

    pid_t pid_ = -1;
    std::string endpoint_;
};

TEST_P(KeylessSdkPeer, ExaAnswersFirstThenParallelThenNeither) {
    auto exa = runtime::block_on(keyless_search("  red fox ", 3, both()));
    EXPECT_EQ(exa.service, "Exa");
    EXPECT_TRUE(exa.failures.empty());
    ASSERT_EQ(exa.results.size(), 3u);
    EXPECT_EQ(exa.results[2], (WebSearchResult{"red fox 3", "https://example.com/3", "first line about red fox second line 3"}));

    // Exa's reply has no result blocks: Parallel answers, with the same
    // session id every time in this process.
    auto parallel = runtime::block_on(keyless_search("nothing", 5, both()));
    EXPECT_EQ(parallel.service, "Parallel");
    EXPECT_EQ(parallel.failures, (std::vector<std::string>{"Exa: no results"}));
    ASSERT_EQ(parallel.results.size(), 2u);
    EXPECT_EQ(parallel.results[0], (WebSearchResult{parallel_session_id(), "https://parallel.example/1", "nothing nothing"}));
    EXPECT_EQ(parallel.results[1], (WebSearchResult{"", "https://parallel.example/2", ""}));
    auto again = runtime::block_on(keyless_search("nothing", 1, both()));
    ASSERT_EQ(again.results.size(), 1u);
    EXPECT_EQ(again.results[0].title, parallel_session_id());

    const std::string down = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/mcp";
    auto neither = runtime::block_on(keyless_search("nothing", 5, KeylessEndpoints{endpoint_, down}));
    EXPECT_TRUE(neither.results.empty());
    EXPECT_EQ(neither.service, "");
    ASSERT_EQ(neither.failures.size(), 2u);
    EXPECT_EQ(neither.failures[0], "Exa: no results");
    EXPECT_TRUE(neither.failures[1].starts_with("Parallel: search request failed: ")) << neither.failures[1];
}

TEST_P(KeylessSdkPeer, PageFetchAndFailingTools) {
    auto page = runtime::block_on(keyless_fetch("https://example.com/a", both()));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->title, "Fetched https://example.com/a");
    EXPECT_EQ(page->text, "Title: Fetched https://example.com/a\n\n# Heading\nbody up to 100000");

    EXPECT_EQ(keyless_call_at(endpoint_, "refuse").error(), "search engine error: rate limited");
    const auto unknown = keyless_call_at(endpoint_, "no_such_tool");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().starts_with("search engine error: ")) << unknown.error();
    EXPECT_NE(unknown.error().find("no_such_tool"), std::string::npos) << unknown.error();
}

INSTANTIATE_TEST_SUITE_P(AnswerModes, KeylessSdkPeer, ::testing::Values("json", "sse"));

}  // namespace
}  // namespace tavik::commands::agent_tools::web
