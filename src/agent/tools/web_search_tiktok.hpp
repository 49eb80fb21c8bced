#pragma once
// The web_search tool's `tiktok` source. TikTok's search page builds its
// results in the browser from its own search API, so a plain fetch finds
// nothing: the page is opened in a hidden page of the desktop shell with a
// script that watches the page's search replies and hands the videos back
// by navigating to an address under `.invalid`, which the page's navigation
// filter catches (and refuses, so it never loads). The videos are ranked
// like YouTube Shorts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/web_search_shorts.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class HiddenPages;
}

namespace tavik::commands::agent_tools::web::tiktok {

inline constexpr std::string_view kPageLabel = "web-search-tiktok";
// The report's address: a reserved top-level domain, so it can never load.
inline constexpr std::string_view kSentinelHost = "report.tavik-search.invalid";
inline constexpr std::string_view kNoVideosMessage =
    "TikTok's search page showed no videos (it may want a puzzle solved); try again in a minute, or search source "
    "youtube_shorts";

// One video as the page's script reports it.
struct Found {
    std::string id;
    std::string author;  // the author's unique handle
    std::uint64_t views = 0;
    std::int64_t created = 0;  // seconds since 1970-01-01 UTC
    std::string desc;          // cut to 200 characters by the script
};

// Where the search goes (settings; tests point them at a stand-in): the
// video search page, to which `q` is added, and the site a video's page
// "/@{author}/video/{id}" lies on.
struct Settings {
    std::string search_page = "https://www.tiktok.com/search/video";
    std::string video_site = "https://www.tiktok.com";
};

// The waits' clock: `now` and a sleep that lets time pass. Tests pass one
// that only counts.
struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<runtime::Task<void>(std::chrono::milliseconds)> sleep;

    static Clock steady();
};

// How long the page is watched: two waits around one reload.
struct Waits {
    std::chrono::milliseconds each{15'000};
    // How often a wait looks for the report.
    std::chrono::milliseconds poll{100};
};

// The script run in the page before its own scripts.
std::string page_script();

// The page's address for `query`: `search_page` with the form-encoded `q`.
std::expected<std::string, std::string> page_address(std::string_view search_page, std::string_view query);

// Opens the page, waits up to `waits.each` for the first report, reloads
// once when none came and waits as long again, and closes the page: the
// report (the `videos` value of the first sentinel navigation), nothing,
// or "TikTok's search page could not be opened: {}".
runtime::Task<std::expected<std::optional<std::string>, std::string>> search_page(
    std::shared_ptr<platform::HiddenPages> pages, std::string url, Clock clock, Waits waits = {});

// The report read as Found records and kept through short_of, or "TikTok's
// search page reported unreadable videos: {}".
std::expected<std::vector<Short>, std::string> shorts_of(std::string_view report,
                                                         std::string_view video_site = Settings{}.video_site);

// A Short, or nothing without an author or with an id that is not all
// ASCII digits.
std::optional<Short> short_of(const Found& found, std::string_view video_site = Settings{}.video_site);

struct Services {
    // The desktop shell's hidden pages; none: the search cannot open its page.
    std::shared_ptr<platform::HiddenPages> pages;
    Settings settings;
    Clock clock = Clock::steady();
    Waits waits;
    // Today's UTC date; empty: the system clock's.
    std::function<std::chrono::year_month_day()> today;
};

// The whole search: the period checked, one page at a time in this process
// (a second search waits for the first), the report read and ranked with
// `rank(…, "TikTok")`.
runtime::Task<std::expected<RankedShorts, std::string>> search(std::string query, std::optional<std::string> period,
                                                               std::size_t limit, Services services);

}  // namespace tavik::commands::agent_tools::web::tiktok
