#pragma once
// The web_search tool: the chain of free search services (the keyless MCP
// services, DuckDuckGo's HTML results page, Wikipedia), asked one after
// the other until one has hits, and the one reply shape every source
// answers with.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/executor_web.hpp"
#include "agent/tools/web_search_keyless.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::web {

inline constexpr std::size_t kMaxSearchResults = 20;
inline constexpr std::string_view kBotCheckMessage = "refused this machine with a bot check";

// {"engine":…,"results":[{"snippet","title","url"}…],"skipped":[…]} as
// compact JSON, keys sorted, `skipped` only when not empty.
std::expected<std::string, std::string> search_reply(std::string_view engine,
                                                     const std::vector<WebSearchResult>& results,
                                                     const std::vector<std::string>& skipped);

// The hits of a DuckDuckGo HTML results page, at most `limit`, in page
// order. Links are resolved against `site` (DuckDuckGo's main site); its
// own redirect links give their `uddg` target; a target the public address
// check refuses is skipped.
std::vector<WebSearchResult> extract_duckduckgo_results(std::string_view html, std::size_t limit,
                                                         std::string_view site = kDefaultDuckDuckGoSite);

// The tool's work: the reply text, or the failure message.
runtime::Task<std::expected<std::string, std::string>> web_search(WebSearchArgs args, WebServices services);

}  // namespace tavik::commands::agent_tools::web
