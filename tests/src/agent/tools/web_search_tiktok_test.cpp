// The TikTok source on a scripted stand-in for the desktop shell's hidden
// page and a clock that only counts: the waits around the one reload, the
// report caught by the navigation filter, the report's reading and ranking,
// the one-page lock, and the source through the web_search tool. The real
// page in WebKit is tested under a virtual display
// (platform/gtk_shell/hidden_page_tiktok_test.cpp).

#include "agent/tools/web_search_tiktok.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_web.hpp"
#include "agent/tools/runners_media_web.hpp"
#include "platform/hidden_page.hpp"
#include "runtime/runtime.hpp"
#include "utils/form_urlencoded.hpp"

namespace tavik::commands::agent_tools::web::tiktok {
namespace {

using std::chrono::milliseconds;

// What the page sends when its script reports `videos`.
std::string sentinel(const std::string& videos) {
    return "https://" + std::string(kSentinelHost) + "/report?videos=" + utils::form_urlencode_component(videos);
}

// The hidden pages of a shell that runs every call at once. `on_open` and
// `on_tick` play the page: they may navigate it (a sentinel report).
class ScriptedPages final : public platform::HiddenPages {
public:
    void open(platform::HiddenPage page, Done done) override {
        std::unique_lock held(lock);
        log.push_back("open " + page.url);
        if (open_error) {
            held.unlock();
            done(std::unexpected(*open_error));
            return;
        }
        if (is_open) {
            ++overlaps;
            held.unlock();
            done(std::unexpected(std::string("a page named web-search-tiktok is open")));
            return;
        }
        is_open = true;
        ++opens;
        current = std::move(page);
        held.unlock();
        done({});
        if (on_open) on_open(*this);
    }
    void navigate(std::string label, std::string url, Done done) override {
        std::unique_lock held(lock);
        log.push_back("navigate " + url);
        const bool ok = is_open && label == kPageLabel && !fail_navigation;
        held.unlock();
        if (on_navigate) on_navigate();
        if (ok) {
            done({});
        } else {
            done(std::unexpected(std::string("no such page")));
        }
    }
    void close(std::string label) override {
        std::lock_guard held(lock);
        log.push_back("close " + label);
        is_open = false;
    }
    // The page navigating to `url`: whether the filter let it go.
    bool visit(const std::string& url) {
        std::function<bool(std::string_view)> allow;
        {
            std::lock_guard held(lock);
            allow = current.allow_navigation;
        }
        return allow(url);
    }
    std::vector<std::string> calls() {
        std::lock_guard held(lock);
        return log;
    }

    std::mutex lock;
    std::vector<std::string> log;
    platform::HiddenPage current;
    bool is_open = false;
    int opens = 0;
    int overlaps = 0;
    std::optional<std::string> open_error;
    bool fail_navigation = false;
    std::function<void(ScriptedPages&)> on_open;
    std::function<void()> on_navigate;
};

// Time that passes only when the search sleeps; `on_tick` sees each new now.
struct CountedTime {
    std::atomic<long long> ms{0};
    std::function<void(long long)> on_tick;
};

runtime::Task<void> counted_sleep(std::shared_ptr<CountedTime> time, milliseconds d) {
    const long long now = time->ms += d.count();
    // A real pause of no length lets other tasks in between, as a timer would.
    co_await runtime::sleep_for(std::chrono::steady_clock::duration::zero());
    if (time->on_tick) time->on_tick(now);
}

Clock counted(const std::shared_ptr<CountedTime>& time) {
    return Clock{
        .now = [time] { return std::chrono::steady_clock::time_point(milliseconds(time->ms.load())); },
        .sleep = [time](milliseconds d) { return counted_sleep(time, d); },
    };
}

constexpr std::string_view kTwoVideos =
    R"([{"id":"7001","author":"ann","views":50,"created":1767225600,"desc":"first"},)"
    R"({"id":"7002","author":"bo","views":900,"created":0,"desc":"second"}])";

struct TiktokPageTest : ::testing::Test {
    std::expected<std::optional<std::string>, std::string> run_page() {
        return runtime::block_on(search_page(pages, "https://tiktok.test/search/video?q=cats", counted(time)));
    }
    std::shared_ptr<ScriptedPages> pages = std::make_shared<ScriptedPages>();
    std::shared_ptr<CountedTime> time = std::make_shared<CountedTime>();
};

TEST_F(TiktokPageTest, AReportWithinTheFirstWaitEndsTheWatchAndClosesThePage) {
    time->on_tick = [this](long long now) {
        if (now == 5'000) {
            EXPECT_FALSE(pages->visit(sentinel(std::string(kTwoVideos))));
            // A second report (replies the script saw later) is not waited for.
            EXPECT_FALSE(pages->visit(sentinel("[]")));
        }
    };
    auto got = run_page();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, std::string(kTwoVideos));
    EXPECT_EQ(time->ms.load(), 5'000);
    EXPECT_EQ(pages->calls(), (std::vector<std::string>{"open https://tiktok.test/search/video?q=cats",
                                                        "close web-search-tiktok"}));
    EXPECT_NE(pages->current.document_start_script.find(kSentinelHost), std::string::npos);
}

TEST_F(TiktokPageTest, ASilentPageIsReloadedOnceAndGivesUpAtThirtySeconds) {
    std::vector<long long> navigated_at;
    pages->on_navigate = [&] { navigated_at.push_back(time->ms.load()); };
    auto got = run_page();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_EQ(time->ms.load(), 30'000);
    ASSERT_EQ(navigated_at.size(), 1u);
    EXPECT_EQ(navigated_at[0], 15'000);
    EXPECT_EQ(pages->calls(),
              (std::vector<std::string>{"open https://tiktok.test/search/video?q=cats",
                                        "navigate https://tiktok.test/search/video?q=cats", "close web-search-tiktok"}));
    // The closed page's late report reaches nobody.
    EXPECT_FALSE(pages->visit(sentinel("[]")));
}

TEST_F(TiktokPageTest, AReportAfterTheReloadIsTaken) {
    time->on_tick = [this](long long now) {
        if (now == 20'000) pages->visit(sentinel("[]"));
    };
    auto got = run_page();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "[]");
    EXPECT_EQ(time->ms.load(), 20'000);
}

TEST_F(TiktokPageTest, AFailedReloadEndsWithoutTheSecondWait) {
    pages->fail_navigation = true;
    auto got = run_page();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_EQ(time->ms.load(), 15'000);
    EXPECT_EQ(pages->calls().back(), "close web-search-tiktok");
}

TEST_F(TiktokPageTest, OnlyTheSentinelHostIsRefused) {
    pages->on_open = [](ScriptedPages& page) {
        EXPECT_TRUE(page.visit("https://www.tiktok.com/search/video?q=cats"));
        EXPECT_TRUE(page.visit("https://www.tiktok.com/api/search/general?videos=%5B%5D"));
        EXPECT_TRUE(page.visit("about:blank"));
        EXPECT_TRUE(page.visit("https://report.tavik-search.invalid.example.com/?videos=1"));
        // Without `videos` the sentinel is still refused and reports nothing.
        EXPECT_FALSE(page.visit("https://" + std::string(kSentinelHost) + "/report?other=1"));
        // The first `videos` pair counts, decoded.
        EXPECT_FALSE(page.visit("https://" + std::string(kSentinelHost) +
                                "/report?x=1&videos=%5B%22a+b%22%5D&videos=second"));
    };
    auto got = run_page();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, R"(["a b"])");
}

TEST_F(TiktokPageTest, APageThatCannotBeBuiltFailsWithTheShellsWords) {
    pages->open_error = "no display";
    auto got = run_page();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "TikTok's search page could not be opened: no display");
    auto none = runtime::block_on(search_page(nullptr, "https://tiktok.test/", counted(time)));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "TikTok's search page could not be opened: no desktop shell in this process");
}

TEST(TiktokReport, ReadsFoundRecordsAndDropsUnusableOnes) {
    auto shorts = shorts_of(
        R"([{"id":"7001","author":"ann","views":50,"created":1767225600,"desc":"first"},)"
        R"({"id":"7002","author":"","views":1,"created":1,"desc":"no author"},)"
        R"({"id":"70a3","author":"cy","views":1,"created":1,"desc":"letters"},)"
        R"({"id":"7004","author":"di","views":3,"created":0,"desc":"undated","extra":true}])",
        "https://tt.test");
    ASSERT_TRUE(shorts) << shorts.error();
    ASSERT_EQ(shorts->size(), 2u);
    const Short& first = (*shorts)[0];
    EXPECT_EQ(first.id, "7001");
    EXPECT_EQ(first.url, "https://tt.test/@ann/video/7001");
    EXPECT_EQ(first.title, "first");
    EXPECT_EQ(first.views_text, "");
    EXPECT_EQ(first.views, 50u);
    ASSERT_TRUE(first.date);
    EXPECT_EQ(*first.date, std::chrono::year_month_day(std::chrono::year(2026), std::chrono::January, std::chrono::day(1)));
    EXPECT_EQ((*shorts)[1].id, "7004");
    EXPECT_FALSE((*shorts)[1].date);
    // A creation time no calendar date of ours holds stays unknown.
    EXPECT_FALSE(short_of(Found{"1", "a", 1, 9'000'000'000'000'000'000, ""})->date);
    EXPECT_FALSE(short_of(Found{"1", "a", 1, -5, ""})->date);
}

TEST(TiktokReport, AnUnreadableReportFailsWithTheReadersWords) {
    const char* const kBad[] = {
        R"({"id":"1"})",                                                      // not an array
        R"([{"id":"1","author":"a","views":1,"created":1}])",                  // desc missing
        R"([{"id":"1","author":"a","views":"12","created":1,"desc":""}])",     // views as text
        R"([{"id":"1","author":"a","views":-1,"created":1,"desc":""}])",       // negative views
        R"([{"id":1,"author":"a","views":1,"created":1,"desc":""}])",          // numeric id
        R"([{"id":"1","author":"a","views":1,"created":1,"desc":""})",         // cut short
    };
    for (const char* report : kBad) {
        auto shorts = shorts_of(report);
        ASSERT_FALSE(shorts) << report;
        EXPECT_TRUE(shorts.error().starts_with("TikTok's search page reported unreadable videos: ")) << shorts.error();
    }
    auto missing = shorts_of(R"([{"id":"1","author":"a","views":1,"created":1}])");
    EXPECT_NE(missing.error().find("missing field `desc`"), std::string::npos) << missing.error();
    auto empty = shorts_of("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

struct TiktokSearchTest : ::testing::Test {
    Services services() {
        Services s;
        s.pages = pages;
        s.settings.search_page = "https://tt.test/search/video";
        s.settings.video_site = "https://tt.test";
        s.clock = counted(time);
        s.today = [] {
            return std::chrono::year_month_day(std::chrono::year(2026), std::chrono::January, std::chrono::day(3));
        };
        return s;
    }
    std::shared_ptr<ScriptedPages> pages = std::make_shared<ScriptedPages>();
    std::shared_ptr<CountedTime> time = std::make_shared<CountedTime>();
};

TEST_F(TiktokSearchTest, RanksTheReportedVideosAndNotesThePeriod) {
    pages->on_open = [](ScriptedPages& page) { page.visit(sentinel(std::string(kTwoVideos))); };
    auto all = runtime::block_on(search("cats & dogs", std::nullopt, 10, services()));
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->results.size(), 2u);
    EXPECT_EQ(all->results[0].url, "https://tt.test/@bo/video/7002");  // most views first
    EXPECT_EQ(all->results[0].snippet, "900 views, upload date unknown");
    EXPECT_EQ(all->results[1].snippet, "50 views, uploaded 2026-01-01");
    EXPECT_FALSE(all->note);
    EXPECT_EQ(pages->calls().front(), "open https://tt.test/search/video?q=cats+%26+dogs");

    // With a period the undated video is dropped, but counted in the note.
    auto week = runtime::block_on(search("cats", "week", 10, services()));
    ASSERT_TRUE(week) << week.error();
    ASSERT_EQ(week->results.size(), 1u);
    EXPECT_EQ(week->results[0].title, "first");
    EXPECT_EQ(week->note, "1 of the 2 videos TikTok found were uploaded since 2025-12-27; search other words for more");
}

TEST_F(TiktokSearchTest, FailuresEndTheSearch) {
    auto period = runtime::block_on(search("cats", "Week", 10, services()));
    ASSERT_FALSE(period);
    EXPECT_EQ(period.error(), "period must be today, week, month or year, got \"Week\"");
    EXPECT_TRUE(pages->calls().empty());  // no page for a bad period

    auto silent = runtime::block_on(search("cats", std::nullopt, 10, services()));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), kNoVideosMessage);

    pages->on_open = [](ScriptedPages& page) { page.visit(sentinel("[{\"id\":\"1\"}]")); };
    auto unreadable = runtime::block_on(search("cats", std::nullopt, 10, services()));
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("TikTok's search page reported unreadable videos: "));
}

TEST_F(TiktokSearchTest, ASecondSearchWaitsForTheFirstPageToClose) {
    // Each page reports two seconds (of counted time) after it opened.
    std::atomic<long long> opened_at{-1};
    pages->on_open = [&](ScriptedPages&) { opened_at = time->ms.load(); };
    time->on_tick = [&](long long now) {
        if (opened_at >= 0 && now >= opened_at + 2'000) {
            opened_at = -1;
            pages->visit(sentinel(std::string(kTwoVideos)));
        }
    };
    auto first = std::async(std::launch::async, [&] { return runtime::block_on(search("a", std::nullopt, 5, services())); });
    auto second = std::async(std::launch::async, [&] { return runtime::block_on(search("b", std::nullopt, 5, services())); });
    auto one = first.get();
    auto two = second.get();
    ASSERT_TRUE(one) << one.error();
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(pages->opens, 2);
    EXPECT_EQ(pages->overlaps, 0);
    const auto calls = pages->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[0].starts_with("open ") && calls[1].starts_with("close "));
    EXPECT_TRUE(calls[2].starts_with("open ") && calls[3].starts_with("close "));
}

TEST(TiktokSource, TheWebSearchToolAnswersFromThePage) {
    auto pages = std::make_shared<ScriptedPages>();
    pages->on_open = [](ScriptedPages& page) { page.visit(sentinel(std::string(kTwoVideos))); };
    testing::ScopedWebServices stand_in{[pages](WebServices& services) { services.hidden_pages = pages; }};
    ToolCall call;
    call.name = "web_search";
    call.args = R"({"query":"cats","source":"tiktok","limit":1})";
    ToolOutcome out = runtime::block_on(dispatch_tool(std::move(call)));
    ASSERT_FALSE(out.is_error) << out.result;
    EXPECT_EQ(nlohmann::json::parse(out.result),
              nlohmann::json::parse(R"({"engine":"TikTok","results":[{"snippet":"900 views, upload date unknown",)"
                                    R"("title":"second","url":"https://www.tiktok.com/@bo/video/7002"}]})"));
    EXPECT_EQ(pages->calls().front(), "open https://www.tiktok.com/search/video?q=cats");

    // Without the desktop shell's pages the source fails; it never falls
    // back to the web chain.
    testing::ScopedWebServices no_shell{[](WebServices& services) { services.hidden_pages = nullptr; }};
    ToolCall bare;
    bare.name = "web_search";
    bare.args = R"({"query":"cats","source":"tiktok"})";
    ToolOutcome failed = runtime::block_on(dispatch_tool(std::move(bare)));
    ASSERT_TRUE(failed.is_error);
    EXPECT_EQ(nlohmann::json::parse(failed.result).value("error", ""),
              "TikTok's search page could not be opened: no desktop shell in this process");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web::tiktok
