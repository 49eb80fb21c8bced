#pragma once
// The last step of the web search chain: Wikipedia's own search, in the
// Korean edition for a Korean query and the English one otherwise, reached
// through the public address guard like every other fetch.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/web_request.hpp"
#include "agent/tools/web_search_keyless.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::web {

struct WikipediaOptions {
    // An edition's address, "{lang}" standing for its code (ko or en); a
    // setting, tests point it at a stand-in.
    std::string edition_pattern = "https://{lang}.wikipedia.org";
    RequestOptions request;
};

// The query without its words that hold a colon (search operators such as
// site: or filetype:), the rest joined by single blanks.
std::string wikipedia_query(std::string_view query);

// "ko" when the text holds a Hangul syllable or compatibility jamo, else "en".
std::string wikipedia_edition(std::string_view text);

// One hit of the reply's search list as a result of `edition_base` (the
// edition's address), or nothing when it has no string title.
std::optional<WebSearchResult> parse_wikipedia_search(const nlohmann::json& hit, const std::string& edition_base);

// At most `limit` hits for the trimmed `query`; failures: "search URL is
// invalid: {}", the guard's messages, "Wikipedia search reply is not JSON:
// {}".
runtime::Task<std::expected<std::vector<WebSearchResult>, std::string>> wikipedia_search(std::string query,
                                                                                         std::size_t limit,
                                                                                         WikipediaOptions options);

}  // namespace tavik::commands::agent_tools::web
