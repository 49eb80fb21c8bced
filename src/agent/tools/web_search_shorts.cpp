#include "agent/tools/web_search_shorts.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "runtime/oneshot.hpp"
#include "utils/bracket_group.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::web {

namespace {

constexpr std::string_view kShortsMarker = "var ytInitialData = ";
// Deeper than any results page nests; the reader refuses deeper values too.
constexpr std::size_t kShortsMaxDepth = 256;
// YouTube's own "Shorts" search filter, already encoded as the page expects it.
constexpr std::string_view kShortsFilter = "EgIQCQ%253D%253D";
constexpr std::size_t kShortsDatesInFlight = 8;
constexpr std::chrono::milliseconds kShortsDateTimeout{10000};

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

std::string shorts_date_text(const std::chrono::year_month_day& d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

std::string shorts_upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The date that the first ten characters spell as YYYY-MM-DD, or nothing.
std::optional<std::chrono::year_month_day> shorts_day_of(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto y = number(0, 4);
    const auto m = number(5, 2);
    const auto d = number(8, 2);
    if (!y || !m || !d) return std::nullopt;
    const std::chrono::year_month_day day{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*m)),
                                          std::chrono::day(static_cast<unsigned>(*d))};
    if (!day.ok()) return std::nullopt;
    return day;
}

// The publish dates of the Shorts being ranked, filled in by a few lanes
// that each take the next id until none is left.
struct ShortsDates {
    utils::Url player;
    RequestOptions request;
    std::vector<std::string> ids;
    std::vector<std::optional<std::chrono::year_month_day>> dates;
    std::atomic<std::size_t> next{0};
};

// `done` is only held: when the last lane's copy goes, the waiting search
// wakes.
runtime::Task<void> shorts_date_lane(std::shared_ptr<ShortsDates> work, runtime::OneShotSender<bool> done) {
    for (std::size_t i = work->next++; i < work->ids.size(); i = work->next++) {
        auto asking = publish_date(work->player, work->ids[i], work->request);
        work->dates[i] = co_await std::move(asking);
    }
    (void)done;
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
    auto end = utils::bracket_group_end(page, start, {.match_kinds = false, .max_depth = kShortsMaxDepth});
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

std::expected<utils::Url, std::string> shorts_results_address(std::string_view site, std::string_view query,
                                                              std::string_view region) {
    const std::string address = std::string(site) + "/results?" +
                                utils::form_urlencode({{"search_query", std::string(query)},
                                                       {"hl", region_language(region.size() == 2 ? region : "")},
                                                       {"gl", std::string(region)}}) +
                                "&sp=" + std::string(kShortsFilter);
    auto url = utils::parse_url(address);
    if (!url) return std::unexpected("search URL is invalid: " + url.error());
    return url;
}

runtime::Task<std::optional<std::chrono::year_month_day>> publish_date(utils::Url player, std::string id,
                                                                       RequestOptions request) {
    request.method = WebMethod::post;
    request.headers.emplace_back("Content-Type", "application/json");
    std::expected<WebResponse, std::string> answer;
    try {
        request.body =
            nlohmann::json{{"context", {{"client", {{"clientName", "WEB"}, {"clientVersion", "2.20251101.00.00"}}}}},
                           {"videoId", id}}
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto asking = request_public(std::move(player), std::move(request));
        answer = co_await std::move(asking);
    } catch (const std::exception&) {
        // A date is a nicety: whatever went wrong, the Short stays undated.
        co_return std::nullopt;
    }
    if (!answer) co_return std::nullopt;
    auto reply = json::parse_value(answer->body);
    if (!reply) co_return std::nullopt;
    const std::string text =
        shorts_string_at(*reply, {"microformat", "playerMicroformatRenderer", "publishDate"});
    co_return shorts_day_of(text);
}

runtime::Task<std::expected<RankedShorts, std::string>> youtube_shorts_search(std::string query,
                                                                             std::optional<std::string> region,
                                                                             std::optional<std::string> period,
                                                                             std::size_t limit, ShortsOptions options) {
    const std::string gl = region ? shorts_upper_ascii(*region) : default_region(query);
    const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    auto since = period_start(period, today);
    if (!since) co_return std::unexpected(std::move(since.error()));
    auto address = shorts_results_address(options.site, query, gl);
    if (!address) co_return std::unexpected(std::move(address.error()));
    auto player = utils::parse_url(options.site + "/youtubei/v1/player?prettyPrint=false");
    if (!player) co_return std::unexpected("search URL is invalid: " + player.error());

    auto fetching = request_public(std::move(*address), options.request);
    auto fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    auto data = initial_data(utils::lossy_utf8(fetched->body));
    if (!data) {
        co_return std::unexpected(std::string("YouTube answered without its results data; search again in a moment"));
    }
    std::vector<Short> shorts;
    collect(*data, shorts, options.site);
    data.reset();

    if (!shorts.empty()) {
        auto work = std::make_shared<ShortsDates>();
        work->player = std::move(*player);
        work->request = options.request;
        work->request.timeout = kShortsDateTimeout;
        work->request.connect_timeout = std::min(work->request.connect_timeout, kShortsDateTimeout);
        work->request.body_sink.reset();
        for (const Short& item : shorts) work->ids.push_back(item.id);
        work->dates.resize(shorts.size());
        auto channel = runtime::oneshot<bool>();
        auto receiver = std::move(channel.second);
        {
            auto sender = std::move(channel.first);
            const std::size_t lanes = std::min(kShortsDatesInFlight, shorts.size());
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                auto running = shorts_date_lane(work, sender);
                runtime::spawn(std::move(running));
            }
        }
        auto waiting = receiver.receive();
        co_await std::move(waiting);
        for (std::size_t i = 0; i < shorts.size(); ++i) shorts[i].date = work->dates[i];
    }
    co_return rank(std::move(shorts), *since, limit, "YouTube");
}

}  // namespace tavik::commands::agent_tools::web
