#pragma once
// Short vertical videos for the web_search tool's short-video sources:
// the Shorts found in the data YouTube embeds in its results page, read as
// untrusted input, and the ranking and period rules that the TikTok source
// shares.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/web_request.hpp"
#include "agent/tools/web_search_keyless.hpp"
#include "runtime/runtime.hpp"
#include "utils/url.hpp"

namespace tavik::commands::agent_tools::web {

struct Short {
    std::string id;  // the video id (TikTok: the numeric item id)
    std::string url;
    std::string title;       // may be empty
    std::string views_text;  // as the page shows it, may be empty
    std::uint64_t views = 0;  // 0 when unknown
    std::optional<std::chrono::year_month_day> date;  // UTC publish date
};

struct RankedShorts {
    std::vector<WebSearchResult> results;
    std::optional<std::string> note;
};

// "KR" when the query holds a Hangul syllable, else "US".
std::string default_region(std::string_view query);

// The language sent with a region: ko, ja, zh-TW, zh-CN, else en.
std::string region_language(std::string_view region);

// No period: no start; today/week/month/year: `today` minus the span;
// anything else fails with "period must be today, week, month or year, got
// {}" (the value as a quoted JSON string).
std::expected<std::optional<std::chrono::year_month_day>, std::string> period_start(
    const std::optional<std::string>& period, std::chrono::year_month_day today);

// The view count a page's views text stands for ("1.2M views" 1,200,000,
// "조회수 1.5만회" 15,000); 0 without a digit.
std::uint64_t views_from_text(std::string_view text);

// The JSON value after the first "var ytInitialData = " of the page (the
// rest of the script ignored), or nothing when the marker is missing or the
// value unreadable (also past the reader's depth limit).
std::optional<nlohmann::json> initial_data(std::string_view page);

// Appends every Short of the value (depth first, object members in key
// order) whose lockup names a video id. `shorts_page` is the address before
// "/shorts/{id}".
void collect(const nlohmann::json& value, std::vector<Short>& shorts,
             std::string_view shorts_page = "https://www.youtube.com");

// Unique by URL, dated since `since` when given, by views (stable), the
// first `limit`; with a period, the note "{} of the {} videos {} found were
// uploaded since {}; search other words for more".
RankedShorts rank(std::vector<Short> shorts, std::optional<std::chrono::year_month_day> since,
                  std::size_t limit, std::string_view source);

WebSearchResult result_of(const Short& item);

// Where the Shorts search goes: YouTube's site (its results page, Shorts
// pages and player endpoint lie under it; a setting, tests point it at a
// stand-in) and how requests reach it.
struct ShortsOptions {
    std::string site = "https://www.youtube.com";
    RequestOptions request;
};

// The results page of `query` for `region` (already upper-cased): the
// form-encoded search_query, hl and gl pairs, then the Shorts filter.
std::expected<utils::Url, std::string> shorts_results_address(std::string_view site, std::string_view query,
                                                              std::string_view region);

// The publish date the player endpoint `player` gives for video `id` (one
// POST), or nothing when the request fails or the answer holds no date.
runtime::Task<std::optional<std::chrono::year_month_day>> publish_date(utils::Url player, std::string id,
                                                                       RequestOptions request);

// The search of the `youtube_shorts` source: the results page read, each
// Short's publish date asked (at most 8 at once, 10 s each), the Shorts
// ranked with `rank(…, "YouTube")`. Failures: the period's message, "search
// URL is invalid: {}", the guard's messages for the results page, "YouTube
// answered without its results data; search again in a moment".
runtime::Task<std::expected<RankedShorts, std::string>> youtube_shorts_search(std::string query,
                                                                             std::optional<std::string> region,
                                                                             std::optional<std::string> period,
                                                                             std::size_t limit, ShortsOptions options);

}  // namespace tavik::commands::agent_tools::web
