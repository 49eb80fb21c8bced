// The Shorts read out of a results page's embedded data, their view
// counts, and the ranking and period rules shared by the short-video
// sources.

#include "agent/tools/web_search_shorts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

}  // namespace
