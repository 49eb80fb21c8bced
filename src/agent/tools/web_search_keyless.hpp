#pragma once
// Search results and page text without an account or key of the user's:
// two public search services that speak MCP over plain HTTP, one
// stateless JSON-RPC tools/call per use (no handshake, no session), their
// text replies read into search results or a page title. The services'
// answers are outside input: bounded while they are read and parsed with
// the reader's depth limit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::web {

// One web search hit, made by every search source.
struct WebSearchResult {
    std::string title;
    std::string url;
    std::string snippet;

    bool operator==(const WebSearchResult&) const = default;
};

inline constexpr std::size_t kMaxSearchReply = 2'097'152;
inline constexpr std::size_t kSearchSnippetChars = 900;
inline constexpr std::uint64_t kKeylessFetchChars = 100'000;

// The two services' MCP endpoints (settings; tests point them at stand-ins).
struct KeylessEndpoints {
    std::string exa = "https://mcp.exa.ai/mcp";
    std::string parallel = "https://search-mcp.parallel.ai/mcp";
};

// One POST of a tools/call to `endpoint`: the first non-empty text of the
// answer, or "failed to build search client: {}", "search request failed:
// {}", "failed to read search reply: {}", "search reply exceeds 2097152
// bytes", "search returned HTTP {}: {}" (status and the body's first 200
// characters), or one of mcp_text's failures. The transfer runs on the
// blocking pool.
runtime::Task<std::expected<std::string, std::string>> mcp_call(std::string endpoint, std::string tool,
                                                                nlohmann::json arguments);

// The first usable text of a reply body, plain JSON or an event stream's
// "data: " lines: "search engine error: {}" for an `error` member or an
// `isError` result, "search engine reply held no results" when nothing
// held a text.
std::expected<std::string, std::string> mcp_text(std::string_view body);

// The results of Exa's block text, at most `limit`.
std::vector<WebSearchResult> parse_exa(std::string_view text, std::size_t limit);
// The results of Parallel's JSON text, at most `limit`, or "unexpected
// Parallel reply: {}".
std::expected<std::vector<WebSearchResult>, std::string> parse_parallel(std::string_view text, std::size_t limit);

// The page title of a fetched text ("Title: …" or "# …" line), or empty.
std::string document_title(std::string_view text);

// The id sent with every Parallel call of this process: 32 lower-case hex
// digits of a random UUID, made on first use.
const std::string& parallel_session_id();

// What the keyless step of a web search gives: the results and the name of
// the service that gave them ("Exa" or "Parallel"; both empty when neither
// had any), and a line per service that failed or had nothing.
struct KeylessSearch {
    std::vector<WebSearchResult> results;
    std::string service;
    std::vector<std::string> failures;
};

// Exa first, then Parallel; the first with results answers. `limit` is the
// caller's result limit (1 to 20).
runtime::Task<KeylessSearch> keyless_search(std::string query, std::size_t limit, KeylessEndpoints endpoints);

// A page's text through Exa's fetch tool, with the title found in it.
struct KeylessPage {
    std::string title;
    std::string text;
};
runtime::Task<std::expected<KeylessPage, std::string>> keyless_fetch(std::string url, KeylessEndpoints endpoints);

}  // namespace tavik::commands::agent_tools::web
