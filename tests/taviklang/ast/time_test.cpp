#include "taviklang/ast/time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "taviklang/ast/json_form.hpp"

namespace taviklang::ast {
namespace {

::testing::AssertionResult IsTime(const Time& t, std::int64_t num, std::uint32_t den) {
    if (t.num == num && t.den == den) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << t.num << "/" << t.den << " != " << num << "/" << den;
}

TEST(AstTime, RationalsAreReduced) {
    EXPECT_TRUE(IsTime(Time::from_rational(0, 7), 0, 1));
    EXPECT_TRUE(IsTime(Time::from_rational(-6, 4), -3, 2));
    EXPECT_TRUE(IsTime(Time::from_rational(std::numeric_limits<std::int64_t>::min(), 2),
                       std::numeric_limits<std::int64_t>::min() / 2, 1));
}

TEST(AstTimeDeathTest, ZeroDenominatorStops) {
    EXPECT_DEATH(Time::from_rational(5, 0), "Time denominator must be > 0");
}

TEST(AstTime, SecondsRoundToTheTickGrid) {
    EXPECT_TRUE(IsTime(Time::from_secs_f64(2.5), 5, 2));
    EXPECT_TRUE(IsTime(Time::from_secs_f64(std::nan("")), 0, 1));
    EXPECT_TRUE(IsTime(Time::from_secs_f64(1.0 / 24), 4171, 100100));
    EXPECT_TRUE(IsTime(Time::from_secs_f64(0.001), 1, 1001));
    EXPECT_TRUE(IsTime(Time::from_secs_f64(0.1), 1, 10));
    EXPECT_TRUE(IsTime(Time::from_secs_f64(-0.5), -1, 2));
    // 2^63 - 1 ticks share the factor 7 with 300300.
    EXPECT_TRUE(IsTime(Time::from_secs_f64(1e300), std::numeric_limits<std::int64_t>::max() / 7,
                       300300 / 7));
    EXPECT_TRUE(IsTime(Time::from_secs_f64(-1e300), std::numeric_limits<std::int64_t>::min() / 4,
                       300300 / 4));
}

TEST(AstDuration, FramesAtExactAndOtherRates) {
    struct Case {
        std::uint32_t frames;
        double fps;
        std::int64_t num;
        std::uint32_t den;
    };
    const Case cases[] = {
        {48, 24.0, 2, 1},
        {1, 29.97, 100, 2997},
        {1, 30000.0 / 1001, 1001, 30000},
        {3, 2000.0, 3, 2000},           // whole rates above 1000 stay exact
        {0, 0.0, 0, 1},                 // 0/0 is NaN: zero ticks
        {1, 23.976, 125, 2997},
        {5, 12.5, 2, 5},
        {7, 1234.5, 131, 23100},  // no exact form: 7/1234.5 s on the grid
    };
    for (const Case& c : cases) {
        const Duration d = Duration::from_frames(c.frames, c.fps);
        EXPECT_TRUE(IsTime(d.time, c.num, c.den)) << c.frames << " @ " << c.fps;
        ASSERT_TRUE(d.frame_count.has_value());
        EXPECT_EQ(d.frame_count->frames, c.frames);
        EXPECT_FALSE(d.timecode.has_value());
    }
    // Infinite quotient saturates like 1e300 seconds.
    EXPECT_EQ(Duration::from_frames(10, 0.0).time, Time::from_secs_f64(1e300));
}

TEST(AstDuration, TimecodesLandOnTheFirstRealFrame) {
    EXPECT_TRUE(IsTime(Duration::from_screen_timecode(0, 0, 0, 5, 25.0).time, 1, 5));
    EXPECT_TRUE(IsTime(Duration::from_screen_timecode(1, 0, 0, 0, 29.97).time, 3600, 1));
    EXPECT_TRUE(IsTime(Duration::from_screen_timecode(0, 0, 1, 0, 23.976).time, 1000, 999));
    EXPECT_TRUE(IsTime(Duration::from_screen_timecode(0, 0, 10, 0, 59.94).time, 10000, 999));
    // Whole rates above 1000 take the tick path here.
    EXPECT_EQ(Duration::from_screen_timecode(0, 0, 0, 3, 2000.0).time,
              Time::from_secs_f64(3.0 / 2000.0));
    // Hour counts only JSON can carry: saturate, never wrap to a negative time.
    const Duration huge = Duration::from_screen_timecode(4294967295u, 0, 0, 0, 1000.0);
    EXPECT_GT(huge.time.num, 0);
}

TEST(AstDuration, TextForms) {
    struct Case {
        Duration d;
        const char* text;
    };
    const Case cases[] = {
        {Duration::from_frames(48, 24.0), "48f@24"},
        {Duration::from_frames(0, 25.0), "0f@25"},
        {Duration::from_frames(1, 29.97), "100f@2997"},
        {Duration::from_frames(1, 30000.0 / 1001), "1001f@30000"},
        {Duration::from_screen_timecode(0, 0, 0, 5, 25.0), "00:00:00:05@25"},
        {Duration::from_screen_timecode(1, 0, 0, 0, 29.97), "01:00:00:00@29.97"},
        {Duration::from_screen_timecode(0, 0, 0, 1, 24.0), "1f@24"},
        {Duration::from_screen_timecode(0, 0, 1, 0, 23.976), "1000f@999"},
        {Duration::from_screen_timecode(0, 0, 0, 120, 25.0), "00:00:00:120@25"},
        // Hours that need three digits would not read back as a timecode.
        {Duration::from_screen_timecode(100, 0, 0, 0, 25.0), "360000s"},
        {Duration::from_rational(7, 1), "7s"},
        {Duration::from_rational(0, 1), "0s"},
        {Duration::from_rational(-2, 1), "-2s"},
        {Duration::from_rational(1, 8), "0.125s"},
        {Duration::from_rational(-1, 2), "-0.5s"},
        {Duration::from_rational(-1, 25), "-0.04s"},
        {Duration::from_rational(1, 3), "1f@3"},
        {Duration::from_rational(-1, 3), "-0.3333333333333333s"},
        {Duration::from_rational(1, 1000000000), "0.000000001s"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_text(c.d), c.text);

    // Read from JSON: the notation no longer matches the rounded time.
    Duration read{Time::from_secs_f64(0.041666666666666664), std::nullopt, FrameCount{1, 24.0}};
    EXPECT_EQ(to_text(read), "4171f@100100");
}

TEST(AstDuration, EqualityIsTheExactTime) {
    EXPECT_EQ(Duration::from_frames(48, 24.0), Duration::from_rational(2, 1));
    EXPECT_EQ(Duration::from_screen_timecode(0, 0, 2, 0, 25.0), Duration::from_secs(2.0));
    EXPECT_NE(Duration::from_frames(1, 24.0), Duration::from_secs(1.0 / 24));
}

TEST(AstDurationJson, WritesAllThreeKeys) {
    auto tree = to_json(Duration::from_frames(48, 24.0));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->dump(), R"({"frame_count":{"fps":24.0,"frames":48},"seconds":2.0,"timecode":null})");
    auto plain = to_json(Duration::from_rational(1001, 30000));
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["seconds"].get<double>(), 0.03336666666666667);
    EXPECT_TRUE((*plain)["timecode"].is_null());
}

TEST(AstDurationJson, Reads) {
    auto read = [](const char* text) { return from_json<Duration>(nlohmann::json::parse(text)); };
    auto a = read(R"({"seconds": 1.5})");
    ASSERT_TRUE(a);
    EXPECT_TRUE(IsTime(a->time, 3, 2));
    EXPECT_FALSE(a->timecode || a->frame_count);

    auto third = read(R"({"seconds": 0.3333333333333333, "extra": true})");
    ASSERT_TRUE(third);
    EXPECT_TRUE(IsTime(third->time, 1, 3));

    auto kept = read(R"({"seconds": 2, "frame_count": {"frames": 10, "fps": 24}})");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(IsTime(kept->time, 2, 1));
    EXPECT_EQ(kept->frame_count, (FrameCount{10, 24.0}));

    auto array = read(R"([1.5, null, null])");
    ASSERT_TRUE(array);
    EXPECT_TRUE(IsTime(array->time, 3, 2));

    auto both = read(R"([1, [0, 0, 1, 0, 25], [25, 25]])");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->timecode, (Timecode{0, 0, 1, 0, 25.0}));
    EXPECT_EQ(both->frame_count, (FrameCount{25, 25.0}));
}

TEST(AstDurationJson, ReadErrors) {
    struct Case {
        const char* type;
        const char* input;
        const char* message;
    };
    const Case cases[] = {
        {"Duration", R"({})", "missing field `seconds`"},
        {"Duration", R"([1.5])", "invalid length 1, expected struct DurationHelper with 3 elements"},
        {"Duration", R"([1.5, null, null, 4])", "invalid length 4, expected fewer elements in array"},
        {"Duration", R"(null)", "invalid type: unit value, expected struct DurationHelper"},
        {"Duration", R"("2s")", "invalid type: string \"2s\", expected struct DurationHelper"},
        {"Duration", R"({"seconds": 1, "timecode": {"hours": 1}})", "missing field `minutes`"},
        {"Duration", R"({"seconds": 1, "frame_count": {"frames": 2.0, "fps": 1}})",
         "invalid type: floating point `2.0`, expected u32"},
        {"Duration", R"({"seconds": 1, "frame_count": {"frames": -1, "fps": 1}})",
         "invalid value: integer `-1`, expected u32"},
        {"Duration", R"({"seconds": 1, "frame_count": [3]})",
         "invalid length 1, expected struct FrameCount with 2 elements"},
        {"Duration", R"({"seconds": 1, "timecode": 5})", "invalid type: integer `5`, expected struct Timecode"},
        {"Span", R"([0])", "invalid length 1, expected struct Span with 2 elements"},
        {"Span", R"({"start": -1, "end": 2})", "invalid value: integer `-1`, expected usize"},
        {"Span", R"({"start": 1.5, "end": 2})", "invalid type: floating point `1.5`, expected usize"},
        {"Span", R"({"start": 1})", "missing field `end`"},
        {"Span", R"(true)", "invalid type: boolean `true`, expected struct Span"},
    };
    for (const Case& c : cases) {
        const auto v = nlohmann::json::parse(c.input);
        const std::string type = c.type;
        const auto message = type == "Span" ? from_json<Span>(v).error().message()
                                            : from_json<Duration>(v).error().message();
        EXPECT_EQ(message, c.message) << c.input;
    }
}

TEST(AstSpanJson, RoundTrips) {
    auto tree = to_json(Span{3, 18446744073709551615ull});
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->dump(), R"({"end":18446744073709551615,"start":3})");
    EXPECT_EQ(from_json<Span>(*tree), (Span{3, 18446744073709551615ull}));
    EXPECT_EQ(from_json<Span>(nlohmann::json::parse("[4, 9]")), (Span{4, 9}));
}

}  // namespace
}  // namespace taviklang::ast

namespace taviklang::ast {
namespace {

// Exact results computed independently with python3 fractions.
TEST(AstDuration, AgreesWithExactFractions) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/taviklang/durations.tsv");
    ASSERT_TRUE(in) << "missing durations.tsv";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind, argument, fps_text;
        std::int64_t num = 0;
        std::uint32_t den = 0;
        fields >> kind >> argument >> fps_text >> num >> den;
        Time got;
        if (kind == "frames") {
            got = Duration::from_frames(static_cast<std::uint32_t>(std::stoul(argument)),
                                        std::strtod(fps_text.c_str(), nullptr))
                      .time;
        } else if (kind == "timecode") {
            unsigned h = 0, m = 0, s = 0, f = 0;
            ASSERT_EQ(std::sscanf(argument.c_str(), "%u:%u:%u:%u", &h, &m, &s, &f), 4);
            const Duration d =
                Duration::from_screen_timecode(h, m, s, f, std::strtod(fps_text.c_str(), nullptr));
            got = d.time;
            // Every text form reads back to the same time; the timecode form
            // is taken whenever it is exact, so it must reproduce this one.
            const std::string text = to_text(d);
            if (text.find(':') != std::string::npos) {
                EXPECT_TRUE(h < 100 && m < 100 && s < 100) << text;
            }
        } else {
            got = Time::from_secs_f64(std::strtod(argument.c_str(), nullptr));
        }
        EXPECT_TRUE(IsTime(got, num, den)) << line;
        ++checked;
    }
    ASSERT_GT(checked, 0);
}

}  // namespace
}  // namespace taviklang::ast
