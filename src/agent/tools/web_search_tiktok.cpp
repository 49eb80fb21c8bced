#include "agent/tools/web_search_tiktok.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/hidden_page.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/sync.hpp"
#include "utils/form_urlencoded.hpp"
#include "utils/json/json.hpp"
#include "utils/url.hpp"
#include "utils/user_dirs.hpp"

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::web::tiktok::Found>
    : tavik::json::Record<tavik::commands::agent_tools::web::tiktok::Found, "Found"> {
    using F = tavik::commands::agent_tools::web::tiktok::Found;
    static constexpr auto fields = std::tuple{
        field<"id">(&F::id),           field<"author">(&F::author), field<"views">(&F::views),
        field<"created">(&F::created), field<"desc">(&F::desc),
    };
};

namespace tavik::commands::agent_tools::web::tiktok {

namespace {

// The script keeps every video of the page's search replies (the fetch and
// XMLHttpRequest answers whose address holds "/api/search/"), one entry per
// id in first-seen order, and reports them all 1.5 s after the last reply,
// so the replies of one search, which arrive in bursts, make one report.
constexpr std::string_view kTiktokScript = R"js((() => {
  const SEARCH = '/api/search/';
  const REPORT = 'https://@SENTINEL@/report';
  const kept = new Map();
  let timer = null;
  const text = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
  const number = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
  const report = () => {
    timer = null;
    if (kept.size === 0) return;
    const videos = JSON.stringify(Array.from(kept.values()));
    window.location.href = REPORT + '?videos=' + encodeURIComponent(videos);
  };
  const keep = (url, body) => {
    if (typeof url !== 'string' || url.indexOf(SEARCH) < 0) return;
    let data;
    try { data = JSON.parse(body); } catch (e) { return; }
    if (data === null || typeof data !== 'object') return;
    const list = Array.isArray(data.item_list) ? data.item_list : Array.isArray(data.data) ? data.data : [];
    for (const entry of list) {
      if (entry === null || typeof entry !== 'object') continue;
      const item = entry.item !== null && typeof entry.item === 'object' ? entry.item : entry;
      if (item.id === undefined || item.id === null || !item.stats || !item.author) continue;
      const id = text(item.id);
      kept.set(id, {
        id,
        author: text(item.author.uniqueId),
        views: Math.max(0, Math.floor(number(item.stats.playCount))),
        created: Math.trunc(number(item.createTime)),
        desc: Array.from(text(item.desc)).slice(0, 200).join(''),
      });
    }
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(report, 1500);
  };
  const pageFetch = window.fetch;
  if (typeof pageFetch === 'function') {
    window.fetch = function (input, init) {
      const answer = pageFetch.apply(this, arguments);
      let url = '';
      try {
        url = input !== null && typeof input === 'object' && 'url' in input ? String(input.url) : String(input);
      } catch (e) {}
      if (url.indexOf(SEARCH) >= 0) {
        answer.then((response) => response.clone().text()).then((body) => keep(url, body)).catch(() => {});
      }
      return answer;
    };
  }
  const Xhr = window.XMLHttpRequest;
  if (Xhr && Xhr.prototype && typeof Xhr.prototype.open === 'function') {
    const open = Xhr.prototype.open;
    Xhr.prototype.open = function (method, url) {
      try {
        const address = String(url);
        this.addEventListener('load', function () { try { keep(address, this.responseText); } catch (e) {} });
      } catch (e) {}
      return open.apply(this, arguments);
    };
  }
})();
)js";

// What the page's navigation filter caught: the first report only.
struct TiktokReportBox {
    std::mutex lock;
    std::optional<std::string> report;  // guarded by lock
    bool closed = false;                // guarded by lock

    std::optional<std::string> take() {
        std::lock_guard held(lock);
        return report;
    }
    void close() {
        std::lock_guard held(lock);
        closed = true;
    }
};

// The navigation filter: a sentinel navigation hands its first `videos`
// value over and is refused, with or without one; anything else may go.
bool tiktok_allow(TiktokReportBox& box, std::string_view target) {
    auto url = utils::parse_url(target);
    if (!url || url->host != kSentinelHost) return true;
    if (auto videos = utils::form_query_value(url->query.value_or(""), "videos")) {
        std::lock_guard held(box.lock);
        if (!box.closed && !box.report) box.report = std::move(*videos);
    }
    return false;
}

// Closes the page on every way out of the search, a dropped task included.
struct TiktokPageCloser {
    std::shared_ptr<platform::HiddenPages> pages;
    std::shared_ptr<TiktokReportBox> box;
    ~TiktokPageCloser() {
        box->close();
        pages->close(std::string(kPageLabel));
    }
};

runtime::Task<std::optional<std::string>> tiktok_wait(std::shared_ptr<TiktokReportBox> box, const Clock& clock,
                                                      Waits waits) {
    const auto end = clock.now() + waits.each;
    while (true) {
        if (auto report = box->take()) co_return report;
        const auto now = clock.now();
        if (now >= end) co_return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        auto sleeping = clock.sleep(std::max(std::chrono::milliseconds(1), std::min(waits.poll, left)));
        co_await std::move(sleeping);
    }
}

// Bridges a page call's callback to the task; nothing when the shell
// dropped the call (its loop ended).
runtime::Task<std::optional<std::expected<void, std::string>>> tiktok_answer(
    std::function<void(platform::HiddenPages::Done)> call) {
    auto channel = runtime::oneshot<std::expected<void, std::string>>();
    auto receiver = std::move(channel.second);
    {
        auto sender = std::move(channel.first);
        call([sender](std::expected<void, std::string> done) { sender.send(std::move(done)); });
    }
    auto receiving = receiver.receive();
    auto answer = co_await std::move(receiving);
    co_return answer;
}

runtime::AsyncMutex& tiktok_page_lock() {
    static runtime::AsyncMutex lock;
    return lock;
}

// Years 1970 to 9999: the dates a calendar date of ours can hold.
constexpr std::int64_t kTiktokLastSecond = 253'402'300'799;

}  // namespace

Clock Clock::steady() {
    return Clock{
        .now = [] { return std::chrono::steady_clock::now(); },
        .sleep = [](std::chrono::milliseconds d) { return runtime::sleep_for(d); },
    };
}

std::string page_script() {
    std::string script(kTiktokScript);
    constexpr std::string_view marker = "@SENTINEL@";
    script.replace(script.find(marker), marker.size(), kSentinelHost);
    return script;
}

std::expected<std::string, std::string> page_address(std::string_view search_page, std::string_view query) {
    std::string address(search_page);
    address += address.find('?') == std::string::npos ? '?' : '&';
    address += "q=" + utils::form_urlencode_component(query);
    auto url = utils::parse_url(address);
    if (!url || (url->scheme != "https" && url->scheme != "http")) {
        return std::unexpected("search URL is invalid: " + (url ? std::string("not an http address") : url.error()));
    }
    return url->href();
}

namespace {

// TikTok's cookies and site data persist between searches (a known visitor
// is asked fewer puzzles) in a folder of their own; with no data folder the
// page keeps them in memory only.
std::filesystem::path tiktok_data_folder() {
    auto data = utils::data_dir();
    if (!data) return {};
    return *data / "web-search-tiktok";
}

}  // namespace

runtime::Task<std::expected<std::optional<std::string>, std::string>> search_page(
    std::shared_ptr<platform::HiddenPages> pages, std::string url, Clock clock, Waits waits) {
    using Outcome = std::expected<std::optional<std::string>, std::string>;
    if (!pages) {
        co_return Outcome(std::unexpect, "TikTok's search page could not be opened: no desktop shell in this process");
    }
    auto box = std::make_shared<TiktokReportBox>();
    platform::HiddenPage page{
        .label = std::string(kPageLabel),
        .url = url,
        .document_start_script = page_script(),
        .allow_navigation = [box](std::string_view target) { return tiktok_allow(*box, target); },
        .data_folder = tiktok_data_folder(),
    };
    auto opening =
        tiktok_answer([&](platform::HiddenPages::Done done) { pages->open(std::move(page), std::move(done)); });
    auto opened = co_await std::move(opening);
    if (!opened) {
        co_return Outcome(std::unexpect, "TikTok's search page could not be opened: the desktop shell stopped");
    }
    if (!*opened) {
        co_return Outcome(std::unexpect, fmt::format("TikTok's search page could not be opened: {}", opened->error()));
    }
    const TiktokPageCloser closer{pages, box};

    auto waiting = tiktok_wait(box, clock, waits);
    std::optional<std::string> report = co_await std::move(waiting);
    if (!report) {
        // A page that showed nothing often does after one reload (a first
        // visit sets cookies, then searches).
        auto reloading = tiktok_answer([&](platform::HiddenPages::Done done) {
            pages->navigate(std::string(kPageLabel), url, std::move(done));
        });
        auto reloaded = co_await std::move(reloading);
        if (reloaded && *reloaded) {
            auto again = tiktok_wait(box, clock, waits);
            report = co_await std::move(again);
        }
    }
    co_return Outcome(std::move(report));
}

std::optional<Short> short_of(const Found& found, std::string_view video_site) {
    if (found.author.empty() || found.id.empty()) return std::nullopt;
    if (!std::all_of(found.id.begin(), found.id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    Short item;
    item.id = found.id;
    item.url = fmt::format("{}/@{}/video/{}", video_site, found.author, found.id);
    item.title = found.desc;
    item.views = found.views;
    if (found.created > 0 && found.created <= kTiktokLastSecond) {
        const std::chrono::sys_seconds at{std::chrono::seconds(found.created)};
        const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(at)};
        if (day.ok()) item.date = day;
    }
    return item;
}

std::expected<std::vector<Short>, std::string> shorts_of(std::string_view report, std::string_view video_site) {
    auto read = json::from_text<std::vector<Found>>(report);
    if (!read) {
        return std::unexpected(
            fmt::format("TikTok's search page reported unreadable videos: {}", read.error().to_string()));
    }
    std::vector<Short> shorts;
    for (const Found& found : *read) {
        if (auto item = short_of(found, video_site)) shorts.push_back(std::move(*item));
    }
    return shorts;
}

runtime::Task<std::expected<RankedShorts, std::string>> search(std::string query, std::optional<std::string> period,
                                                               std::size_t limit, Services services) {
    using std::chrono::floor, std::chrono::days, std::chrono::system_clock;
    const std::chrono::year_month_day today =
        services.today ? services.today() : std::chrono::year_month_day{floor<days>(system_clock::now())};
    auto since = period_start(period, today);
    if (!since) co_return std::unexpected(std::move(since.error()));
    auto address = page_address(services.settings.search_page, query);
    if (!address) co_return std::unexpected(std::move(address.error()));

    // One TikTok page at a time in this process, whoever asks.
    auto locking = tiktok_page_lock().lock();
    runtime::AsyncMutex::Guard held = co_await std::move(locking);
    auto opening = search_page(services.pages, std::move(*address), services.clock, services.waits);
    auto report = co_await std::move(opening);
    held.release();

    if (!report) co_return std::unexpected(std::move(report.error()));
    if (!*report) co_return std::unexpected(std::string(kNoVideosMessage));
    auto shorts = shorts_of(**report, services.settings.video_site);
    if (!shorts) co_return std::unexpected(std::move(shorts.error()));
    co_return rank(std::move(*shorts), *since, limit, "TikTok");
}

}  // namespace tavik::commands::agent_tools::web::tiktok
