// The Shorts read out of a results page's embedded data, their view
// counts, and the ranking and period rules shared by the short-video
// sources; then the whole search through the tool dispatcher against a
// loopback stand-in of YouTube's results page and player endpoint.

#include "agent/tools/web_search_shorts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/executor_web.hpp"
#include "agent/tools/runners_media_web.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"

namespace {

using namespace tavik;
using namespace tavik::commands::agent_tools;
using namespace tavik::commands::agent_tools::web;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

constexpr year_month_day kToday{year(2027), month(1), day(3)};

// One lockup as the results page nests it.
std::string lockup(const std::string& id, const std::string& title, const std::string& views) {
    return R"({"shortsLockupViewModel":{"onTap":{"innertubeCommand":{"reelWatchEndpoint":{"videoId":")" + id +
           R"("}}},"overlayMetadata":{"primaryText":{"content":")" + title + R"("},"secondaryText":{"content":")" +
           views + R"("}}}})";
}

TEST(ShortsRegion, DefaultRegionAndLanguages) {
    EXPECT_EQ(default_region("고양이 영상"), "KR");
    EXPECT_EQ(default_region("cat videos"), "US");
    EXPECT_EQ(default_region("\xE3\x84\xB1"), "US");  // a compatibility jamo is no syllable
    const std::vector<std::pair<std::string, std::string>> cases{
        {"KR", "ko"}, {"JP", "ja"}, {"TW", "zh-TW"}, {"HK", "zh-TW"}, {"CN", "zh-CN"}, {"DE", "en"}, {"USA", "en"}};
    for (const auto& [region, language] : cases) EXPECT_EQ(region_language(region), language) << region;
}

TEST(ShortsPeriod, SpansAndExactNames) {
    EXPECT_EQ(period_start(std::nullopt, kToday).value(), std::nullopt);
    EXPECT_EQ(period_start("today", kToday).value(), (year_month_day{year(2027), month(1), day(2)}));
    EXPECT_EQ(period_start("week", kToday).value(), (year_month_day{year(2026), month(12), day(27)}));
    EXPECT_EQ(period_start("month", kToday).value(), (year_month_day{year(2026), month(12), day(3)}));
    EXPECT_EQ(period_start("year", kToday).value(), (year_month_day{year(2026), month(1), day(2)}));
    EXPECT_EQ(period_start("Week", kToday).error(), R"(period must be today, week, month or year, got "Week")");
    EXPECT_EQ(period_start("a\"b", kToday).error(), R"(period must be today, week, month or year, got "a\"b")");
}

TEST(ShortsViews, ViewTexts) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases{
        {"1.2M views", 1'200'000},
        {"3,456 views", 3'456},
        {"조회수 1.5만회", 15'000},
        {"조회수 2.3천회", 2'300},
        {"조회수 1.2억회", 120'000'000},
        {"12K views", 12'000},
        {"1.5 B views", 1'500'000'000},
        {"No views", 0},
        {"", 0},
        {"1.2.3M views", 0},  // an unreadable number
        {"99999999999999999999B", UINT64_MAX},
    };
    for (const auto& [text, views] : cases) EXPECT_EQ(views_from_text(text), views) << text;
}

TEST(ShortsPage, EmbeddedDataIsReadAndTheRestOfTheScriptIgnored) {
    const std::string page = "<script>var ytInitialData = {\"a\":[" + lockup("abc", "Cat \\\"jump\\\" }", "1.2M views") +
                             "]};var other = {\"x\":1};</script>";
    auto data = initial_data(page);
    ASSERT_TRUE(data.has_value());
    std::vector<Short> shorts;
    collect(*data, shorts, "https://yt.test");
    ASSERT_EQ(shorts.size(), 1u);
    EXPECT_EQ(shorts[0].id, "abc");
    EXPECT_EQ(shorts[0].url, "https://yt.test/shorts/abc");
    EXPECT_EQ(shorts[0].title, "Cat \"jump\" }");
    EXPECT_EQ(shorts[0].views, 1'200'000u);
    EXPECT_FALSE(shorts[0].date.has_value());
}

TEST(ShortsPage, PagesWithoutReadableData) {
    EXPECT_FALSE(initial_data("<html>no results data</html>").has_value());
    EXPECT_FALSE(initial_data("var ytInitialData = {\"a\":[1,2}").has_value());  // malformed
    EXPECT_FALSE(initial_data("var ytInitialData = {\"a\":\"never closed").has_value());
    EXPECT_FALSE(initial_data("var ytInitialData = " + std::string(100'000, '[')).has_value());
    // Deep but closed: refused without exhausting the stack.
    EXPECT_FALSE(initial_data("var ytInitialData = " + std::string(5'000, '[') + std::string(5'000, ']')).has_value());
    // A page whose data holds no Shorts gives an empty list.
    auto empty = initial_data("var ytInitialData = {\"contents\":[]};");
    ASSERT_TRUE(empty.has_value());
    std::vector<Short> shorts;
    collect(*empty, shorts);
    EXPECT_TRUE(shorts.empty());
}

TEST(ShortsPage, WalkOrderAndLockupsWithoutId) {
    // Members are walked in key order: "b" before "c" whatever the page order.
    const std::string page = "var ytInitialData = {\"c\":[" + lockup("third", "T3", "5 views") + "],\"b\":[" +
                             lockup("first", "T1", "5 views") + "," +
                             R"({"shortsLockupViewModel":{"overlayMetadata":{}}},)" +
                             lockup("second", "T2", "") + "]};";
    auto data = initial_data(page);
    ASSERT_TRUE(data.has_value());
    std::vector<Short> shorts;
    collect(*data, shorts);
    ASSERT_EQ(shorts.size(), 3u);
    EXPECT_EQ(shorts[0].id, "first");
    EXPECT_EQ(shorts[1].id, "second");
    EXPECT_EQ(shorts[1].views_text, "");
    EXPECT_EQ(shorts[2].id, "third");
}

Short make_short(const std::string& id, std::uint64_t views, std::optional<year_month_day> date) {
    Short s;
    s.id = id;
    s.url = "https://yt.test/shorts/" + id;
    s.title = "t-" + id;
    s.views_text = views == 0 ? "" : std::to_string(views) + " views";
    s.views = views;
    s.date = date;
    return s;
}

TEST(ShortsRank, DuplicatesStableOrderLimitAndNoNote) {
    const year_month_day d{year(2026), month(12), day(30)};
    auto ranked = rank({make_short("a", 10, d), make_short("b", 50, std::nullopt), make_short("c", 10, d),
                        make_short("a", 999, d), make_short("d", 1, d)},
                       std::nullopt, 3, "YouTube");
    EXPECT_FALSE(ranked.note.has_value());
    ASSERT_EQ(ranked.results.size(), 3u);
    EXPECT_EQ(ranked.results[0], (WebSearchResult{"t-b", "https://yt.test/shorts/b", "50 views (50 views), upload date unknown"}));
    EXPECT_EQ(ranked.results[1].url, "https://yt.test/shorts/a");  // the first "a", 10 views
    EXPECT_EQ(ranked.results[1].snippet, "10 views (10 views), uploaded 2026-12-30");
    EXPECT_EQ(ranked.results[2].url, "https://yt.test/shorts/c");
}

TEST(ShortsRank, APeriodDropsUndatedAndOlderAndCountsThemInTheTotal) {
    const auto since = period_start("week", kToday).value();
    auto ranked = rank({make_short("old", 900, year_month_day{year(2026), month(12), day(26)}),
                        make_short("undated", 800, std::nullopt),
                        make_short("edge", 5, year_month_day{year(2026), month(12), day(27)}),
                        make_short("new", 0, kToday)},
                       since, 10, "YouTube");
    ASSERT_EQ(ranked.results.size(), 2u);
    EXPECT_EQ(ranked.results[0].url, "https://yt.test/shorts/edge");
    EXPECT_EQ(ranked.results[1].snippet, "0 views, uploaded 2027-01-03");
    EXPECT_EQ(ranked.note, "2 of the 4 videos YouTube found were uploaded since 2026-12-27; search other words for more");
}

// YouTube's results page and player endpoint on one loopback server under
// the stand-in name yt.test, reached through the dispatcher as the agent
// reaches the tool. The page holds `lockups`; the player answers each id
// with `answers[id]`: a date text, "fail" (HTTP 500) or "not json".
class ShortsSearch : public ::testing::Test {
protected:
    ShortsSearch() {
        server.route("GET", "/results", [this](const test::HttpRequest& request) {
            std::lock_guard held(lock);
            pages.push_back(request);
            return page;
        });
        server.route("POST", "/youtubei/v1/player", [this](const test::HttpRequest& request) {
            const int now = ++in_flight;
            int seen = most_in_flight.load();
            while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
            }
            std::string answer;
            std::chrono::milliseconds pause{0};
            {
                std::lock_guard held(lock);
                players.push_back(request);
                const auto body = nlohmann::json::parse(request.body, nullptr, false);
                const std::string id = body.is_object() ? body.value("videoId", "") : "";
                answer = answers.contains(id) ? answers[id] : "fail";
                if (pauses.contains(id)) pause = pauses[id];
            }
            std::this_thread::sleep_for(pause);
            --in_flight;
            if (answer == "fail") return test::HttpReply{.status = 500, .body = "{}"};
            if (answer == "not json") return test::HttpReply{.body = "<html>", .content_type = "text/html"};
            return test::HttpReply{
                .body = nlohmann::json{{"microformat", {{"playerMicroformatRenderer", {{"publishDate", answer}}}}}}.dump(),
                .content_type = "application/json"};
        });
    }

    static std::string day_text(int days_ago) {
        const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                         std::chrono::days(days_ago);
        const year_month_day ymd{day};
        return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                           static_cast<unsigned>(ymd.day()));
    }
    void serve(const std::vector<std::string>& lockups) {
        std::string items;
        for (const auto& l : lockups) items += (items.empty() ? "" : ",") + l;
        page.body = "<html><script>var ytInitialData = {\"contents\":[" + items + "]};window.x = {};</script></html>";
    }
    ToolOutcome search(const nlohmann::json& args) {
        const std::string site = "http://yt.test:" + std::to_string(server.port());
        tavik::commands::agent_tools::testing::ScopedWebServices stand_in{[site](WebServices& services) {
            services.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
                if (host == "yt.test") return std::vector<std::string>{"127.0.0.1"};
                return std::unexpected("unknown host " + host);
            };
            services.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
            services.youtube_site = site;
        }};
        ToolCall call;
        call.name = "web_search";
        call.args = args.dump();
        return runtime::block_on(dispatch_tool(std::move(call)));
    }
    static nlohmann::json reply(const ToolOutcome& out) {
        EXPECT_FALSE(out.is_error) << out.result;
        return nlohmann::json::parse(out.result);
    }
    static std::string error(const ToolOutcome& out) {
        EXPECT_TRUE(out.is_error) << out.result;
        return nlohmann::json::parse(out.result).value("error", "");
    }
    std::string site_of(const std::string& path) const { return "http://yt.test:" + std::to_string(server.port()) + path; }

    test::LoopbackHttpServer server;
    test::HttpReply page{.body = "", .content_type = "text/html"};
    std::map<std::string, std::string> answers;
    std::map<std::string, std::chrono::milliseconds> pauses;
    std::mutex lock;
    std::vector<test::HttpRequest> pages;
    std::vector<test::HttpRequest> players;
    std::atomic<int> in_flight{0};
    std::atomic<int> most_in_flight{0};
};

TEST_F(ShortsSearch, RegionAndLanguageOfTheResultsPage) {
    serve({});
    const struct {
        nlohmann::json args;
        const char* gl;
        const char* hl;
    } cases[] = {
        {{{"query", "고양이 점프"}, {"source", "youtube_shorts"}}, "KR", "ko"},
        {{{"query", "cat jump"}, {"source", "youtube_shorts"}}, "US", "en"},
        {{{"query", "고양이"}, {"source", "youtube_shorts"}, {"region", "jp"}}, "JP", "ja"},
        {{{"query", "cat"}, {"source", "youtube_shorts"}, {"region", "HK"}}, "HK", "zh-TW"},
        {{{"query", "cat"}, {"source", "youtube_shorts"}, {"region", "usa"}}, "USA", "en"},
    };
    for (const auto& c : cases) {
        const auto out = search(c.args);
        EXPECT_EQ(reply(out), nlohmann::json::parse(R"({"engine":"YouTube Shorts","results":[]})")) << c.args;
        std::lock_guard held(lock);
        const auto& sent = pages.back();
        EXPECT_EQ(sent.query_param("search_query"), c.args["query"].get<std::string>());
        EXPECT_EQ(sent.query_param("gl"), c.gl) << c.args;
        EXPECT_EQ(sent.query_param("hl"), c.hl) << c.args;
        // The Shorts filter goes out as it stands, already encoded.
        EXPECT_TRUE(sent.target.ends_with("&sp=EgIQCQ%253D%253D")) << sent.target;
    }
}

TEST_F(ShortsSearch, RankedByViewsWithDatesFromThePlayerEndpoint) {
    serve({lockup("low", "Low", "3,456 views"), lockup("top", "Top \\u0026 best", "1.2M views"),
           lockup("mid", "Mid", "조회수 1.5만회"), lockup("top", "Top again", "9B views"), lockup("none", "None", "No views"),
           lockup("tie", "Tie", "3.456K views")});
    answers = {{"top", day_text(2) + "T00:00:00-08:00"},  // a time after the date gives just the date
               {"mid", "2024-1"},                          // too short: unknown
               {"low", day_text(3)},
               {"none", day_text(40)},
               {"tie", "not json"}};
    const auto all = reply(search({{"query", "cats"}, {"source", "youtube_shorts"}, {"limit", 4}}));
    EXPECT_EQ(all["engine"], "YouTube Shorts");
    EXPECT_FALSE(all.contains("skipped"));
    const auto expected = nlohmann::json::array({
        {{"title", "Top & best"}, {"url", site_of("/shorts/top")},
         {"snippet", "1.2M views (1200000 views), uploaded " + day_text(2)}},
        {{"title", "Mid"}, {"url", site_of("/shorts/mid")}, {"snippet", "조회수 1.5만회 (15000 views), upload date unknown"}},
        // Equal views keep the page's order: low before tie.
        {{"title", "Low"}, {"url", site_of("/shorts/low")}, {"snippet", "3,456 views (3456 views), uploaded " + day_text(3)}},
        {{"title", "Tie"}, {"url", site_of("/shorts/tie")}, {"snippet", "3.456K views (3456 views), upload date unknown"}},
    });
    EXPECT_EQ(all["results"], expected);
    {
        std::lock_guard held(lock);
        EXPECT_EQ(players.size(), 6u);  // every collected Short is asked, the duplicate too
    }

    // A week: the undated, the failed and the older ones are dropped, and
    // counted in the total.
    answers["low"] = "fail";
    const auto week = reply(search({{"query", "cats"}, {"source", "youtube_shorts"}, {"period", "week"}}));
    ASSERT_EQ(week["results"].size(), 1u);
    EXPECT_EQ(week["results"][0]["url"], site_of("/shorts/top"));
    EXPECT_EQ(week["skipped"], nlohmann::json::array({"1 of the 5 videos YouTube found were uploaded since " +
                                                      day_text(7) + "; search other words for more"}));
}

TEST_F(ShortsSearch, EachDateIsOnePostOfTheVideoIdAtMostEightAtOnce) {
    std::vector<std::string> lockups;
    for (int i = 0; i < 20; ++i) {
        const std::string id = "v" + std::to_string(i);
        lockups.push_back(lockup(id, id, std::to_string(100 - i) + " views"));
        answers[id] = day_text(i);
        // Later ones answer sooner: the dates still land on their own Shorts.
        pauses[id] = std::chrono::milliseconds(5 * (20 - i));
    }
    serve(lockups);
    const auto out = reply(search({{"query", "cats"}, {"source", "youtube_shorts"}, {"limit", 20}}));
    ASSERT_EQ(out["results"].size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(out["results"][i]["snippet"],
                  fmt::format("{} views ({} views), uploaded {}", 100 - i, 100 - i, day_text(i)));
    }
    EXPECT_LE(most_in_flight.load(), 8);
    std::lock_guard held(lock);
    ASSERT_EQ(players.size(), 20u);
    const auto& first = players.front();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/youtubei/v1/player");
    EXPECT_EQ(first.query, "prettyPrint=false");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(first.header("User-Agent"), web_user_agent());
    std::vector<std::string> ids;
    for (const auto& p : players) {
        const auto body = nlohmann::json::parse(p.body);
        EXPECT_EQ(body["context"], nlohmann::json::parse(R"({"client":{"clientName":"WEB","clientVersion":"2.20251101.00.00"}})"));
        EXPECT_EQ(body.size(), 2u);
        ids.push_back(body["videoId"]);
    }
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> wanted;
    for (int i = 0; i < 20; ++i) wanted.push_back("v" + std::to_string(i));
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(ids, wanted);
}

TEST_F(ShortsSearch, FailuresEndTheSearchWithTheirMessage) {
    serve({lockup("a", "A", "1 view")});
    EXPECT_EQ(error(search({{"query", "cats"}, {"source", "youtube_shorts"}, {"period", "Week"}})),
              R"(period must be today, week, month or year, got "Week")");
    {
        std::lock_guard held(lock);
        EXPECT_TRUE(pages.empty());  // refused before any request
    }
    page.body = "<html>a consent page</html>";
    EXPECT_EQ(error(search({{"query", "cats"}, {"source", "youtube_shorts"}})),
              "YouTube answered without its results data; search again in a moment");
    page = test::HttpReply{.status = 404, .body = "gone"};
    EXPECT_EQ(error(search({{"query", "cats"}, {"source", "youtube_shorts"}})), "web request returned HTTP 404 Not Found");
    std::lock_guard held(lock);
    EXPECT_TRUE(players.empty());
}

}  // namespace
