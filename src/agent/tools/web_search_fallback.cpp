#include "agent/tools/web_search_fallback.hpp"

#include <optional>

#include "utils/form_urlencoded.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

// A path segment's bytes: RFC 3986 pchar stays, everything else (a slash
// included) is escaped.
std::string path_segment_escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            kKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string wiki_replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool wiki_hangul(char32_t c) { return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x3131 && c <= 0x318E); }

std::string wiki_edition_base(const WikipediaOptions& options, std::string_view code) {
    return wiki_replace_all(options.edition_pattern, "{lang}", code);
}

}  // namespace

std::string wikipedia_query(std::string_view query) {
    std::vector<std::string> kept;
    std::size_t i = 0;
    while (i < query.size()) {
        if (const std::size_t blank = utils::unicode_space_at(query, i); blank > 0) {
            i += blank;
            continue;
        }
        const std::size_t start = i;
        while (i < query.size() && utils::unicode_space_at(query, i) == 0) ++i;
        const std::string_view word = query.substr(start, i - start);
        if (word.find(':') == std::string_view::npos) kept.emplace_back(word);
    }
    return utils::join(kept, " ");
}

std::string wikipedia_edition(std::string_view text) {
    // Both ranges are three-byte characters in UTF-8.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
        const char32_t c = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | char32_t{b2 & 0x3Fu};
        if (wiki_hangul(c)) return "ko";
        i += 2;
    }
    return "en";
}

std::optional<WebSearchResult> parse_wikipedia_search(const nlohmann::json& hit, const std::string& base) {
    if (!hit.is_object()) return std::nullopt;
    const auto title = hit.find("title");
    if (title == hit.end() || !title->is_string()) return std::nullopt;
    const std::string name = title->get<std::string>();
    auto page = utils::parse_url(base + "/wiki/" + path_segment_escaped(wiki_replace_all(name, " ", "_")));
    if (!page) return std::nullopt;
    std::string snippet;
    if (auto found = hit.find("snippet"); found != hit.end() && found->is_string()) {
        bool in_tag = false;
        for (char c : found->get_ref<const std::string&>()) {
            if (in_tag) {
                in_tag = c != '>';
            } else if (c == '<') {
                in_tag = true;
            } else {
                snippet.push_back(c);
            }
        }
        snippet = wiki_replace_all(wiki_replace_all(std::move(snippet), "&quot;", "\""), "&amp;", "&");
    }
    return WebSearchResult{name, page->href(), std::move(snippet)};
}

runtime::Task<std::expected<std::vector<WebSearchResult>, std::string>> wikipedia_search(std::string query,
                                                                                         std::size_t limit,
                                                                                         WikipediaOptions options) {
    const std::string plain = wikipedia_query(query);
    const std::string base = wiki_edition_base(options, wikipedia_edition(plain));
    const std::string address = base + "/w/api.php?" +
                                utils::form_urlencode({{"action", "query"},
                                                       {"list", "search"},
                                                       {"format", "json"},
                                                       {"srlimit", std::to_string(limit)},
                                                       {"srsearch", plain}});
    auto url = utils::parse_url(address);
    if (!url) co_return std::unexpected("search URL is invalid: " + url.error());
    auto fetching = request_public(std::move(*url), options.request);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    auto reply = json::parse_value(fetched->body);
    if (!reply) co_return std::unexpected("Wikipedia search reply is not JSON: " + reply.error().to_string());
    std::vector<WebSearchResult> results;
    const nlohmann::json* hits = nullptr;
    if (reply->is_object()) {
        if (auto q = reply->find("query"); q != reply->end() && q->is_object()) {
            if (auto s = q->find("search"); s != q->end() && s->is_array()) hits = &*s;
        }
    }
    if (hits == nullptr) co_return results;
    for (const auto& hit : *hits) {
        if (results.size() >= limit) break;
        if (auto result = parse_wikipedia_search(hit, base)) results.push_back(std::move(*result));
    }
    co_return results;
}

}  // namespace tavik::commands::agent_tools::web
