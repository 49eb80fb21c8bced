#include "taviklang/parser/value_readers.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviklang/parser/grammar.hpp"
#include "utils/exact_fraction.hpp"

namespace taviklang::parser {
namespace {

using ast::DimensionValue;
using ast::Duration;

// A value as the builders meet it: the `prop_value` node the grammar makes of
// `text`, kept alive with its tree.
class Value {
public:
    explicit Value(const std::string& text, Rule rule = Rule::prop_value)
        : tree_(run_grammar(rule, text)) {
        EXPECT_TRUE(tree_ && tree_->matched_end() == text.size()) << text;
    }
    ParseNode node() const { return *tree_->first_root(); }
    // The value itself, for the readers that look at the node they get.
    Rule rule() const { return node().first_child()->rule(); }

private:
    std::expected<ParseTree, SyntaxFailure> tree_;
};

std::string message(const error::TavikError& e) { return e.to_string(); }

TEST(ValueReaders, UnescapesStrings) {
    EXPECT_EQ(parse_string(R"("a\"b\\c\nd\qe")"), "a\"b\\c\nd" "qe");
    EXPECT_EQ(parse_string(R"("\r\t")"), "\r\t");
    EXPECT_EQ(parse_string(R"("")"), "");
    EXPECT_EQ(parse_string(R"(")"), "\"");       // a lone quote is kept
    EXPECT_EQ(parse_string(R"("abc)"), "\"abc");  // only a pair of quotes goes
    EXPECT_EQ(parse_string("tail\\"), "tail");    // a last lone backslash is dropped
    EXPECT_EQ(parse_string("\"\\\xC3\xA9\""), "\xC3\xA9");  // an escaped é is é
}

TEST(ValueReaders, StringsAndNames) {
    EXPECT_EQ(get_string(Value("2.5s").node()), "2.5s");
    EXPECT_EQ(get_string(Value(R"("Main \"cut\"")").node()), "Main \"cut\"");
    EXPECT_EQ(get_string(Value("[1, 2]").node()), "[1, 2]");
    EXPECT_EQ(get_string(Value("50%").node()), "50%");

    for (const char* text : {"clip1", R"("clip1")", "@clip1", R"(@"clip1")", "@ clip1"}) {
        EXPECT_EQ(get_asset_ref(Value(text).node()), "clip1") << text;
    }
    EXPECT_EQ(get_asset_ref(Value(R"(@"b-roll \"2\"")").node()), "b-roll \"2\"");
    EXPECT_EQ(parse_asset_ref_pair(Value("@ clip1", Rule::asset_ref).node()), "clip1");

    EXPECT_EQ(parse_ident_or_string_pair(Value("Main video ", Rule::legacy_header_name).node()),
              "Main video");
    // Unicode white space goes too (a no-break space here).
    EXPECT_EQ(parse_ident_or_string_pair(
                  Value("Main\xC2\xA0\xC2\xA0", Rule::legacy_header_name).node()),
              "Main");
    EXPECT_EQ(get_ident_or_string(Value(R"("A1")").node()), "A1");
    EXPECT_EQ(get_ident_or_string(Value("A1").node()), "A1");
}

TEST(ValueReaders, Lists) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(get_string_array(Value(R"([a, "b c", 3, -1.5])").node()),
              (Strings{"a", "b c", "3", "-1.5"}));
    // A list of numbers only is a number array, which is not a string array.
    EXPECT_EQ(get_string_array(Value("[1, 2]").node()), Strings{});
    EXPECT_EQ(get_string_array(Value("word").node()), Strings{});
    EXPECT_EQ(get_string_or_array(Value("[1, 2]").node()), Strings{"[1, 2]"});
    EXPECT_EQ(get_string_or_array(Value(R"("en")").node()), Strings{"en"});
    EXPECT_EQ(get_string_or_array(Value(R"([en, "de"])").node()), (Strings{"en", "de"}));
    EXPECT_EQ(get_string_or_array(Value("en").node()), Strings{"en"});

    EXPECT_EQ(get_number_array_values(Value("[1, 2.5, -3]").node()),
              (std::vector<double>{1, 2.5, -3}));
    EXPECT_EQ(get_number_array_values(Value("[a, b]").node()), std::vector<double>{});
    EXPECT_EQ(get_number_array_values(Value("7").node()), std::vector<double>{});
}

TEST(ValueReaders, BooleansAndNumbers) {
    EXPECT_TRUE(get_bool(Value("true").node()));
    for (const char* text : {"false", "yes", R"("true")"}) EXPECT_FALSE(get_bool(Value(text).node()));

    EXPECT_EQ(get_number_as_f64(Value("-0.25").node()), -0.25);
    // nan and inf are kept; refusing them is up to where the tree meets a project.
    EXPECT_TRUE(std::isnan(*get_number_as_f64(Value("nan").node())));
    EXPECT_EQ(get_number_as_f64(Value("inf").node()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(message(get_number_as_f64(Value("5s").node()).error()),
              "Parse error: Invalid number: 5s");
    EXPECT_EQ(message(get_number_as_f64(Value(R"("5")").node()).error()),
              "Parse error: Invalid number: \"5\"");

    struct U32Case {
        const char* text;
        std::uint32_t want;
    };
    for (const U32Case c : {U32Case{"-5", 0}, {"2.9", 2}, {"0.5", 0}, {"4294967295", 4294967295u},
                            {"4294967296", 4294967295u}, {"99999999999999999999", 4294967295u},
                            {"nan", 0}, {"inf", 4294967295u}}) {
        EXPECT_EQ(get_number_as_u32(Value(c.text).node()), c.want) << c.text;
    }
    EXPECT_EQ(message(get_number_as_u32(Value("wide").node()).error()),
              "Parse error: Invalid number: wide");
}

TEST(ValueReaders, PercentagesAndDimensions) {
    EXPECT_EQ(parse_percentage_value("50%"), 50);
    EXPECT_EQ(parse_percentage_value("12.5%%"), 12.5);
    EXPECT_EQ(parse_percentage_value("-3"), -3);
    EXPECT_EQ(message(parse_percentage_value("half%%").error()), "Parse error: Invalid percentage: half");

    EXPECT_EQ(get_dimension_value(Value("50%").node()), DimensionValue::percent(50));
    EXPECT_EQ(get_dimension_value(Value("1920").node()), DimensionValue::px(1920));
    EXPECT_EQ(get_dimension_value(Value("-12.5%").node()), DimensionValue::percent(-12.5));
    EXPECT_EQ(get_dimension_value(Value("inf").node()),
              DimensionValue::px(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(message(get_dimension_value(Value("2s").node()).error()),
              "Parse error: Invalid number: 2s");
}

::testing::AssertionResult HasTime(const Duration& d, std::int64_t num, std::uint32_t den) {
    if (d.time.num == num && d.time.den == den) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << d.time.num << "/" << d.time.den;
}

TEST(ValueReaders, DurationsInSeconds) {
    struct Case {
        const char* text;
        std::int64_t num;
        std::uint32_t den;
    };
    const Case cases[] = {
        {"10s", 10, 1},     {"2.5s", 5, 2},   {"-0.5s", -1, 2},   {"5", 5, 1},
        {"1.5ss", 3, 2},    {"0.1s", 1, 10},  {".5s", 1, 2},      {"-.25", -1, 4},
        {"0.123456789s", 123456789, 1000000000},
        // Ten decimals go through the tick grid.
        {"0.0000000001s", 0, 1},            {"1.0000000001s", 1, 1},
        // Past the exact range: the float path, rounded to the tick.
        {"9223372036854775807s", INT64_MAX, 1},
        {"9223372036854775.808s", INT64_MAX / 7, 300300 / 7},
        {"1e3s", 1000, 1},  {"+2s", 2, 1},   {"nan", 0, 1},
    };
    for (const Case& c : cases) {
        const auto d = parse_duration_value(c.text);
        ASSERT_TRUE(d) << c.text << ": " << d.error().to_string();
        EXPECT_TRUE(HasTime(*d, c.num, c.den)) << c.text;
        EXPECT_FALSE(d->frame_count || d->timecode) << c.text;
    }
}

TEST(ValueReaders, DurationsAsFramesAndTimecodes) {
    const auto frames = parse_duration_value("48f@24");
    ASSERT_TRUE(frames);
    EXPECT_TRUE(HasTime(*frames, 2, 1));
    EXPECT_EQ(frames->frame_count, (ast::FrameCount{48, 24.0}));

    EXPECT_TRUE(HasTime(*parse_duration_value("1f@29.97"), 100, 2997));

    const auto timecode = parse_duration_value("00:00:01:12@25");
    ASSERT_TRUE(timecode);
    EXPECT_EQ(timecode->time, Duration::from_screen_timecode(0, 0, 1, 12, 25.0).time);
    EXPECT_EQ(timecode->timecode, (ast::Timecode{0, 0, 1, 12, 25.0}));
    // No range check on the fields.
    EXPECT_TRUE(HasTime(*parse_duration_value("00:00:90:00@25"), 90, 1));
    EXPECT_TRUE(HasTime(*parse_duration_value("01:00:00:00@29.97"), 3600, 1));
    // nan passes the rate check and lands on the grid at 0.
    EXPECT_TRUE(HasTime(*parse_duration_value("5f@nan"), 0, 1));
    // "f@" decides first, so this is a frame form.
    EXPECT_EQ(message(parse_duration_value("00:00:01f@00@25").error()),
              "Parse error: Invalid frame count: 00:00:01");
}

TEST(ValueReaders, DurationErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"5f@0", "fps must be > 0: 0"},
        {"5f@-0", "fps must be > 0: -0"},
        {"5f@-2.5", "fps must be > 0: -2.5"},
        {"5f@-inf", "fps must be > 0: -inf"},
        {"1f@2f@3", "Invalid frame duration: 1f@2f@3"},
        {"f@24", "Invalid frame count: "},
        {"-1f@24", "Invalid frame count: -1"},
        {"4294967296f@24", "Invalid frame count: 4294967296"},
        {"5f@x", "Invalid fps: x"},
        {"00:00:01:99999999999@25", "Invalid timecode frames: 99999999999"},
        {"aa:00:01:00@25", "Invalid timecode hours: aa"},
        {"00:-1:01:00@25", "Invalid timecode minutes: -1"},
        {"00:00::00@25", "Invalid timecode seconds: "},
        {"00:00:01:00@25@1", "Invalid timecode: 00:00:01:00@25@1"},
        {"00:00:01:00@x", "Invalid timecode fps: x"},
        {"00:01:00@25:1", "Invalid timecode fps: 25:1"},
        {"5@24", "Invalid duration: 5@24"},
        {"abc", "Invalid duration: abc"},
        {"s", "Invalid duration: "},
        {"2.5xs", "Invalid duration: 2.5x"},
        {"+.s", "Invalid duration: +."},
    };
    for (const Case& c : cases) {
        const auto d = parse_duration_value(c.text);
        ASSERT_FALSE(d) << c.text;
        EXPECT_EQ(message(d.error()), std::string("Parse error: ") + c.message) << c.text;
    }
    // A node is read by its text, whatever its rule.
    EXPECT_EQ(message(get_duration(Value(R"("2s")").node()).error()),
              "Parse error: Invalid duration: \"2s\"");
    EXPECT_TRUE(HasTime(*get_duration(Value("48f@24").node()), 2, 1));
}

}  // namespace
}  // namespace taviklang::parser

namespace taviklang::parser {
namespace {

// The last text form, plain float seconds, is the one that may lose
// precision: the time is neither a whole number of seconds, nor a decimal of
// up to nine places that fits, nor a frame count that fits 32 bits.
bool only_float_form(const ast::Time& t, const std::string& text) {
    if (text.find('@') != std::string::npos || t.den == 1) return false;
    std::uint64_t power = 10;
    for (int p = 1; p <= 9; ++p, power *= 10) {
        if (power % t.den != 0) continue;
        using tavik::utils::exact_fraction::Int128;
        const Int128 magnitude = t.num < 0 ? -static_cast<Int128>(t.num) : t.num;
        if (magnitude * (power / t.den) <= INT64_MAX) return false;
        break;
    }
    return !(t.num >= 0 && t.num < 4294967296LL);
}

// Every duration the printer writes is a `duration` of the grammar and reads
// back to the same time; the float form to within its rounding.
TEST(ValueReaders, EveryPrintedDurationReadsBack) {
    std::vector<Duration> durations;
    const double rates[] = {24, 25, 30, 50, 60, 29.97, 23.976, 59.94, 12.5, 30000.0 / 1001,
                            24000.0 / 1001, 1000, 2000, 47.952, 0.5, 7.3, 1234.5, 4294967295.0};
    std::uint32_t seed = 24;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const double fps : rates) {
        for (std::uint32_t frames : {0u, 1u, 2u, 23u, 24u, 1001u, 86399u, 4294967295u}) {
            durations.push_back(Duration::from_frames(frames, fps));
        }
        for (int i = 0; i < 40; ++i) {
            const std::uint32_t h = next() % 3 == 0 ? next() % 150 : next() % 24;
            durations.push_back(Duration::from_screen_timecode(h, next() % 60, next() % 60,
                                                               next() % 80, fps));
        }
    }
    const std::int64_t nums[] = {0, 1, -1, 7, -7, 5, 1001, 299, -12513, 4294967295LL, 4294967296LL,
                                 INT64_MAX, INT64_MIN, INT64_MAX / 3, -INT64_MAX / 10};
    const std::uint32_t dens[] = {1, 2, 3, 8, 10, 24, 25, 1000, 1001, 2997, 30000, 300300,
                                  1000000000, 4294967295u, 1024};
    for (const std::int64_t num : nums) {
        for (const std::uint32_t den : dens) durations.push_back(Duration::from_rational(num, den));
    }
    for (int i = 0; i < 300; ++i) {
        const double mantissa = static_cast<double>(next()) / 4294967296.0 - 0.5;
        const int exponent = static_cast<int>(next() % 40) - 20;
        durations.push_back(Duration::from_secs(std::ldexp(mantissa, exponent) * 100));
    }
    durations.push_back(Duration::from_secs(1e300));
    durations.push_back(Duration::from_frames(10, 0.0));

    for (const Duration& d : durations) {
        const std::string text = ast::to_text(d);
        const auto matched = run_grammar(Rule::duration, text);
        EXPECT_TRUE(matched && matched->matched_end() == text.size()) << text;
        const auto read = parse_duration_value(text);
        ASSERT_TRUE(read) << text << ": " << read.error().to_string();
        if (only_float_form(d.time, text)) {
            const double want = d.time.to_seconds();
            EXPECT_NEAR(read->time.to_seconds(), want,
                        std::max(1.0 / 300300, std::abs(want) * 1e-15))
                << text;
        } else {
            EXPECT_EQ(read->time, d.time) << text << " from " << d.time.num << "/" << d.time.den;
        }
    }
}

}  // namespace
}  // namespace taviklang::parser
