#include "agent/tools/web_search_shorts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "utils/json/value.hpp"
#include "utils/text.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

constexpr std::string_view kShortsMarker = "var ytInitialData = ";
// Deeper than any results page nests; the reader refuses deeper values too.
constexpr int kShortsMaxDepth = 256;

// The code point of the three-byte UTF-8 sequence at `i`, or 0.
char32_t shorts_three_byte_at(std::string_view text, std::size_t i) {
    if (i + 2 >= text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    return (char32_t{b0 & 0x0Fu} << 12) | (char32_t{b1 & 0x3Fu} << 6) | char32_t{b2 & 0x3Fu};
}

// The string reached from `base` through object keys only, or empty.
std::string shorts_string_at(const nlohmann::json& base, std::initializer_list<std::string_view> keys) {
    const nlohmann::json* at = &base;
    for (std::string_view key : keys) {
        if (!at->is_object()) return {};
        auto found = at->find(key);
        if (found == at->end()) return {};
        at = &*found;
    }
    return at->is_string() ? at->get<std::string>() : std::string();
}

// The end (one past) of the object or array that starts at `start`, or
// nothing when it does not close or nests too deeply.
std::optional<std::size_t> shorts_value_end(std::string_view text, std::size_t start) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kShortsMaxDepth) return std::nullopt;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return i + 1;
        }
    }
    return std::nullopt;
}

std::string shorts_date_text(const std::chrono::year_month_day& d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

std::optional<Short> shorts_lockup(const nlohmann::json& base) {
    Short item;
    item.id = shorts_string_at(base, {"onTap", "innertubeCommand", "reelWatchEndpoint", "videoId"});
    if (item.id.empty()) return std::nullopt;
    item.views_text = shorts_string_at(base, {"overlayMetadata", "secondaryText", "content"});
    item.title = shorts_string_at(base, {"overlayMetadata", "primaryText", "content"});
    item.views = views_from_text(item.views_text);
    return item;
}

}  // namespace

std::string default_region(std::string_view query) {
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char32_t c = shorts_three_byte_at(query, i);
        if (c >= 0xAC00 && c <= 0xD7A3) return "KR";
        if (c != 0) i += 2;
    }
    return "US";
}

std::string region_language(std::string_view region) {
    if (region == "KR") return "ko";
    if (region == "JP") return "ja";
    if (region == "TW" || region == "HK") return "zh-TW";
    if (region == "CN") return "zh-CN";
    return "en";
}

std::expected<std::optional<std::chrono::year_month_day>, std::string> period_start(
    const std::optional<std::string>& period, std::chrono::year_month_day today) {
    if (!period) return std::optional<std::chrono::year_month_day>();
    int days = 0;
    if (*period == "today") {
        days = 1;
    } else if (*period == "week") {
        days = 7;
    } else if (*period == "month") {
        days = 31;
    } else if (*period == "year") {
        days = 366;
    } else {
        const std::string quoted = nlohmann::json(*period).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return std::unexpected(fmt::format("period must be today, week, month or year, got {}", quoted));
    }
    return std::optional(std::chrono::year_month_day(std::chrono::sys_days(today) - std::chrono::days(days)));
}

std::uint64_t views_from_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
    if (i == text.size()) return 0;
    std::string number;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ',' || text[i] == '.')) {
        if (text[i] != ',') number.push_back(text[i]);
        ++i;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) value = 0;
    while (i < text.size()) {
        const std::size_t blank = utils::unicode_space_at(text, i);
        if (blank == 0) break;
        i += blank;
    }
    double factor = 1;
    if (i < text.size()) {
        const char c = text[i];
        if (c == 'K' || c == 'k') {
            factor = 1e3;
        } else if (c == 'M') {
            factor = 1e6;
        } else if (c == 'B') {
            factor = 1e9;
        } else {
            const char32_t k = shorts_three_byte_at(text, i);
            if (k == U'\uCC9C') factor = 1e3;
            if (k == U'\uB9CC') factor = 1e4;
            if (k == U'\uC5B5') factor = 1e8;
        }
    }
    const double views = std::round(value * factor);
    // A page's text is no reason to overflow: a count past the type is capped.
    if (!(views < 18446744073709549568.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(views);
}

std::optional<nlohmann::json> initial_data(std::string_view page) {
    const std::size_t marker = page.find(kShortsMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    const std::size_t start = marker + kShortsMarker.size();
    if (start >= page.size() || (page[start] != '{' && page[start] != '[')) return std::nullopt;
    auto end = shorts_value_end(page, start);
    if (!end) return std::nullopt;
    auto value = json::parse_value(page.substr(start, *end - start));
    if (!value) return std::nullopt;
    return std::move(*value);
}

void collect(const nlohmann::json& value, std::vector<Short>& shorts, std::string_view shorts_page) {
    // An explicit stack: a value handed in from elsewhere may nest deeper
    // than the call stack should go.
    std::vector<const nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json* at = pending.back();
        pending.pop_back();
        if (at->is_object()) {
            if (auto lockup = at->find("shortsLockupViewModel"); lockup != at->end()) {
                if (auto item = shorts_lockup(*lockup)) {
                    item->url = std::string(shorts_page) + "/shorts/" + item->id;
                    shorts.push_back(std::move(*item));
                }
            }
            // Members are held in key order; pushed last-first so the first is walked first.
            for (auto it = at->rbegin(); it != at->rend(); ++it) pending.push_back(&*it);
        } else if (at->is_array()) {
            for (auto it = at->rbegin(); it != at->rend(); ++it) pending.push_back(&*it);
        }
    }
}

RankedShorts rank(std::vector<Short> shorts, std::optional<std::chrono::year_month_day> since, std::size_t limit,
                  std::string_view source) {
    std::unordered_set<std::string> seen;
    std::vector<Short> unique;
    for (auto& item : shorts) {
        if (seen.insert(item.url).second) unique.push_back(std::move(item));
    }
    const std::size_t total = unique.size();
    if (since) {
        std::erase_if(unique, [&](const Short& s) { return !s.date || *s.date < *since; });
    }
    std::stable_sort(unique.begin(), unique.end(), [](const Short& a, const Short& b) { return a.views > b.views; });
    RankedShorts out;
    if (since) {
        out.note = fmt::format("{} of the {} videos {} found were uploaded since {}; search other words for more",
                               unique.size(), total, source, shorts_date_text(*since));
    }
    for (std::size_t i = 0; i < unique.size() && i < limit; ++i) out.results.push_back(result_of(unique[i]));
    return out;
}

WebSearchResult result_of(const Short& item) {
    const std::string views = item.views_text.empty() ? fmt::format("{} views", item.views)
                                                      : fmt::format("{} ({} views)", item.views_text, item.views);
    const std::string uploaded =
        item.date ? "uploaded " + shorts_date_text(*item.date) : std::string("upload date unknown");
    return WebSearchResult{item.title, item.url, views + ", " + uploaded};
}

}  // namespace tavik::commands::agent_tools::web
