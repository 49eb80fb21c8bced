#include "types/time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "ipc/args.hpp"
#include "support/non_finite.hpp"
#include "support/shell_command.hpp"
#include "utils/json/value.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {
namespace {

using test::kInf;
using test::kNaN;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint32_t kMaxDen = std::numeric_limits<std::uint32_t>::max();

Time t(std::int64_t num, std::uint32_t den) { return Time{num, den}; }

TEST(ExactRate, DenominatorsAreTriedInOrder) {
    struct Case {
        double fps;
        std::optional<ExactRate> want;
    };
    const Case cases[] = {
        {30, ExactRate{30, 1}},
        {25, ExactRate{25, 1}},
        {120, ExactRate{120, 1}},
        {1000, ExactRate{1000, 1}},
        {29.97, ExactRate{2997, 100}},
        {59.94, ExactRate{5994, 100}},
        {23.976, ExactRate{23976, 1000}},
        {47.952, ExactRate{47952, 1000}},
        {30000.0 / 1001, ExactRate{30000, 1001}},
        {24000.0 / 1001, ExactRate{24000, 1001}},
        {60000.0 / 1001, ExactRate{60000, 1001}},
        {48000.0 / 1001, ExactRate{48000, 1001}},
        {0.5, ExactRate{5, 10}},
        {12.345, ExactRate{12345, 1000}},
        {7.77777, std::nullopt},
        {1000.5, std::nullopt},
        {1500, std::nullopt},
        {0, std::nullopt},
        {-30, std::nullopt},
        {kNaN, std::nullopt},
        {kInf, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_exact_rate(c.fps), c.want) << "fps " << c.fps;
    }
}

TEST(Time, FromFrames) {
    struct Case {
        std::int64_t frames;
        double fps;
        Time want;
    };
    const Case cases[] = {
        {1, 30, t(1, 30)},
        {3, 30, t(1, 10)},
        {1, 29.97, t(100, 2997)},
        {3, 29.97, t(100, 999)},
        {1, 23.976, t(125, 2997)},
        {1, 59.94, t(50, 2997)},
        {1, 30000.0 / 1001, t(1001, 30000)},
        {1, 0.5, t(2, 1)},
        {-1, 30, t(-1, 30)},
        {-45, 29.97, t(-500, 333)},
        // Without an exact rate: 300300 ticks a second, halves away from zero.
        {1, 1500, t(2, 3003)},  // 200.2 ticks
        {3, 1500, t(601, 300300)},
        {1, 7.77777, t(9, 70)},
        {1, 1000.5, t(1, 1001)},
        {-3, 1500, t(-601, 300300)},
        {256, 2048, t(18769, 150150)},  // exactly 37537.5 ticks: away from zero
        {-256, 2048, t(-18769, 150150)},
        {1, kInf, t(0, 1)},
        // Frame counts whose exact time needs more than 64 bits of numerator
        // come back as the nearest representable time, never wrapped.
        {kMax, 29.97, t(8924851153446396343, 29)},
        {kMin, 1500, t(-2305843009213693952, 75075)},  // the tick count saturates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Time::from_frames(c.frames, c.fps), c.want) << c.frames << " @ " << c.fps;
    }
    for (const double fps : {30.0, 29.97, 0.5, 1500.0, 7.77777, 30000.0 / 1001}) {
        EXPECT_EQ(Time::from_frames(0, fps), t(0, 1)) << fps;
    }
}

TEST(Time, ToFrames) {
    struct Case {
        Time time;
        double fps;
        std::int64_t want;
    };
    const Case cases[] = {
        {t(1, 2), 29.97, 15},  // 14.985 rounds up
        {t(1, 2), 30, 15},
        {t(-1, 60), 30, -1},  // -0.5 rounds away from zero
        {t(1, 60), 30, 1},
        {t(-29, 60), 30, -15},
        {t(1001, 30000), 30000.0 / 1001, 1},
        {t(100, 999), 29.97, 3},
        {t(1, 2), 1500, 750},  // double path
        {t(-1, 3000), 1500, -1},
        {t(1, 2), 0, 0},
        {t(1, 2), kNaN, 0},
        {t(1, 2), -30, -15},
        {t(0, 1), 30, 0},
        // Beyond 64 bits the frame number saturates instead of wrapping.
        {t(kMax, 1), 1000, kMax},
        {t(kMin, 1), 30, kMin},
        {t(kMax, 1), 1500, kMax},
        {t(kMin, 1), kInf, kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.time.to_frames(c.fps), c.want) << c.time << " @ " << c.fps;
    }
}

TEST(Time, FramesRoundTripAtEveryExactRate) {
    for (const double fps : {24.0, 25.0, 29.97, 30000.0 / 1001, 23.976, 59.94, 0.5, 1000.0}) {
        for (const std::int64_t frame : {-100001LL, -1LL, 0LL, 1LL, 7LL, 86399LL, 1LL << 40}) {
            EXPECT_EQ(Time::from_frames(frame, fps).to_frames(fps), frame) << frame << " @ " << fps;
        }
    }
}

TEST(Time, ArithmeticIsExactAndReduced) {
    struct Case {
        Time got, want;
    };
    const Case cases[] = {
        {t(1, 3) + t(1, 6), t(1, 2)},
        {t(1, 2) + t(-1, 2), t(0, 1)},
        {t(1, 3) - t(1, 3), t(0, 1)},
        {t(1, 30) - t(1, 10), t(-1, 15)},
        {Time::from_rational(6, 4), t(3, 2)},
        {Time::from_rational(-6, 4), t(-3, 2)},
        {Time::from_rational(0, 7), t(0, 1)},
        {Time::from_rational(kMin, 2), t(kMin / 2, 1)},
        // Unreduced stored operands still give reduced results.
        {t(2, 4) + t(0, 9), t(1, 2)},
        // Sums that stay within one rate family keep a small denominator.
        {Time::from_frames(1, 29.97) + Time::from_frames(2, 29.97), Time::from_frames(3, 29.97)},
        {t(kMax, kMaxDen) - t(kMax - 1, kMaxDen), t(1, kMaxDen)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

// Results that do not fit 64/32 bits become the nearest representable time.
// The expected values were taken from Python's fractions module (the best
// approximation with a denominator of at most 2^32 - 1, and a search over
// small denominators where the numerator's range binds).
TEST(Time, UnrepresentableResultsBecomeTheNearestRepresentableTime) {
    struct Case {
        const char* what;
        Time got, want;
    };
    const Time three_families =
        t(1, 30000) + t(1, 2997) + t(1, 300300);  // exact: 11109899/29999970000
    const Case cases[] = {
        {"three rate families", three_families, t(1533373, 4140554653u)},
        {"negated", t(0, 1) - three_families, t(-1533373, 4140554653u)},
        {"two large denominators", t(1, kMaxDen) + t(1, kMaxDen - 1), t(1, 2147483647)},
        {"numerator range binds", t(kMax, 3) + t(1, 7), t(6148914691236517205, 2)},
        {"past the top", t(kMax, 1) + t(1, 1), t(kMax, 1)},
        {"past the bottom", t(kMin, 1) - t(1, 1), t(kMin, 1)},
        {"far past the bottom", t(kMin, 1) + t(kMin, 1), t(kMin, 1)},
        {"far past the top", t(kMax, 1) - t(kMin, 1), t(kMax, 1)},
        {"bottom is reachable", t(kMin + 1, 1) - t(1, 1), t(kMin, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

// Sums and differences of times from mixed rate families, checked against
// Python's exact fractions: the exact result when it fits, else the best
// approximation with a denominator of at most 2^32 - 1.
TEST(Time, MixedRateArithmeticMatchesPythonFractions) {
    std::mt19937_64 rng(20240501);
    const std::uint32_t dens[] = {30000, 2997, 300300, 1001, 24, 48000, 7, kMaxDen, kMaxDen - 1};
    auto any_time = [&] {
        std::uint32_t den = dens[rng() % std::size(dens)];
        if (rng() % 4 == 0) den = static_cast<std::uint32_t>(rng() % kMaxDen) + 1;
        // Under 2^30 seconds, where only the denominator's range can bind.
        const auto span = static_cast<std::int64_t>(den) << 30;
        return t(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * span)) - span,
                 den);
    };
    std::ostringstream input;
    std::vector<Time> got;
    for (int i = 0; i < 400; ++i) {
        const Time a = any_time(), b = any_time();
        const bool add = i % 2 == 0;
        got.push_back(add ? a + b : a - b);
        input << a.num << ' ' << a.den << ' ' << (add ? "+" : "-") << ' ' << b.num << ' ' << b.den
              << '\n';
    }
    const auto file = std::filesystem::path(::testing::TempDir()) /
                      ("time-oracle-" + utils::Uuid::v4().to_string() + ".txt");
    std::ofstream(file) << input.str();
    const char* script =
        "import sys\n"
        "from fractions import Fraction as F\n"
        "for line in open(sys.argv[1]):\n"
        "    an, ad, op, bn, bd = line.split()\n"
        "    x = F(int(an), int(ad)) + (1 if op == '+' else -1) * F(int(bn), int(bd))\n"
        "    y = abs(x).limit_denominator(2**32 - 1)\n"
        "    y = -y if x < 0 else y\n"
        "    print(y.numerator, y.denominator, int(x != y))\n";
    const auto out = test::shell_output("python3 -c " + test::shell_quote(script) + " " +
                                        test::shell_quote(file.string()));
    std::filesystem::remove(file);
    ASSERT_TRUE(out) << "python3 did not run";
    std::istringstream lines(*out);
    std::size_t approximated = 0;
    for (const Time& g : got) {
        Time want;
        int inexact = 0;
        ASSERT_TRUE(lines >> want.num >> want.den >> inexact);
        EXPECT_EQ(g, want);
        approximated += static_cast<std::size_t>(inexact);
    }
    // The generator must reach the approximating path, not only exact sums.
    EXPECT_GT(approximated, 50u) << approximated;
}

// A den of 0 can only be built by hand (readers refuse it); operations then
// behave like its value as a double and never divide by zero.
TEST(Time, ZeroDenominatorBuiltByHandDoesNotCrash) {
    EXPECT_EQ(t(1, 0) + t(1, 2), t(kMax, 1));
    EXPECT_EQ(t(-1, 0) - t(1, 2), t(kMin, 1));
    EXPECT_EQ(t(0, 0) + t(0, 0), t(0, 1));
    EXPECT_EQ(t(1, 0) - t(1, 0), t(0, 1));
    EXPECT_EQ(t(1, 0).to_frames(30), kMax);
    EXPECT_EQ(t(0, 0).to_frames(30), 0);
}

TEST(TimeDeathTest, BrokenPreconditionsStopTheProcess) {
    EXPECT_DEATH(Time::from_rational(1, 0), "Time denominator must be > 0");
    EXPECT_DEATH(Time::from_frames(1, 0), "fps must be > 0");
    EXPECT_DEATH(Time::from_frames(0, -25), "fps must be > 0");
    EXPECT_DEATH(Time::from_frames(1, kNaN), "fps must be > 0");
}

TEST(Time, EqualityIsByFieldOrderingByValue) {
    EXPECT_NE(t(2, 4), t(1, 2));
    EXPECT_FALSE(t(2, 4) < t(1, 2));
    EXPECT_FALSE(t(1, 2) < t(2, 4));
    EXPECT_TRUE(t(1, 3) < t(1, 2));
    EXPECT_TRUE(t(-1, 2) < t(0, 1));

    // Sorting is by value; equal values keep their order.
    std::vector<Time> times{t(1, 2), t(-1, 30), t(2, 4), t(1, 30), t(0, 1)};
    std::stable_sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<Time>{t(-1, 30), t(0, 1), t(1, 30), t(1, 2), t(2, 4)}));
    EXPECT_EQ(*std::max_element(times.begin(), times.end()), t(1, 2));
    EXPECT_DOUBLE_EQ(t(-1, 4).to_seconds(), -0.25);
}

// Each pair against its exact order, worked out by hand and checked with
// Python's fractions. Most pairs are ones whose seconds as doubles are one
// and the same (`double_blind`): comparing through to_seconds() took them
// for the same instant.
TEST(Time, OrdersByExactValue) {
    constexpr double kNtsc30 = 30000.0 / 1001;
    constexpr double kNtsc24 = 24000.0 / 1001;
    // About 9000 years at 29.97: neighbouring frames can share a double here,
    // and the numerator (frame * 1001) still fits in 64 bits.
    constexpr std::int64_t kHuge = 8'500'000'000'000'004;
    constexpr std::int64_t k2p50 = std::int64_t{1} << 50;
    constexpr std::int64_t k2p48 = std::int64_t{1} << 48;
    const auto at30 = [&](std::int64_t frame) { return Time::from_frames(frame, kNtsc30); };
    const auto at24 = [&](std::int64_t frame) { return Time::from_frames(frame, kNtsc24); };
    const Time third = t(1, 3);
    const Time sample = t(1, 48000);
    const Time zero = t(0, 1);
    constexpr auto less = std::weak_ordering::less;
    constexpr auto same = std::weak_ordering::equivalent;
    constexpr auto greater = std::weak_ordering::greater;

    struct Case {
        const char* what;
        Time a, b;
        std::weak_ordering want;
        bool double_blind;
    };
    const Case cases[] = {
        {"small values", t(1, 3), t(1, 2), less, false},
        {"negative against zero", t(-1, 2), t(0, 1), less, false},
        // A third of a second, on and off a 29.97 timeline.
        {"huge frame against the next", at30(kHuge + 1), at30(kHuge + 2), less, true},
        {"huge frame against itself", at30(kHuge + 1), at30(kHuge + 1), same, false},
        {"1/3 s past a huge frame, against the next", at30(kHuge + 1) + third,
         at30(kHuge + 2) + third, less, true},
        {"1/3 s past a huge frame, against the previous", at30(kHuge) + third,
         at30(kHuge - 1) + third, greater, true},
        {"just under 1/3 s, denominators near 2^32", t(1431655764, 4294967293u),
         t(1431655763, 4294967290u), greater, true},
        // Long timelines: one audio sample at frame 2^50.
        {"frame 2^50 at 29.97, a sample later", at30(k2p50), at30(k2p50) + sample, less, true},
        {"frame 2^50 at 23.976, a sample later", at24(k2p50), at24(k2p50) + sample, less, true},
        {"frame 2^50 at 23.976, a sample earlier", at24(k2p50), at24(k2p50) - sample, greater,
         true},
        // Negative times.
        {"negated huge frames", zero - at30(kHuge + 1), zero - at30(kHuge + 2), greater, true},
        {"just over -1/3 s, denominators near 2^32", t(-1431655764, 4294967293u),
         t(-1431655763, 4294967290u), less, true},
        {"-1/3 s against the nearest time above it", t(-1, 3), t(-1431655764, 4294967293u), less,
         false},
        // Equal values written as different fractions: equivalent, though ==
        // tells the stored fractions apart.
        {"2/4 and 1/2", t(2, 4), t(1, 2), same, false},
        {"-3/6 and -1/2", t(-3, 6), t(-1, 2), same, false},
        {"zero over different denominators", t(0, 1), t(0, kMaxDen), same, false},
        {"-1/3 over 2^32 - 1", t(-1431655765, kMaxDen), t(-1, 3), same, false},
        {"one instant at 29.97 and 23.976, unreduced", t(5 * k2p48 * 1001, 30000),
         t(4 * k2p48 * 1001, 24000), same, false},
        // The extremes of the numerator: the cross products need 96 bits.
        {"largest against next largest", t(kMax, 1), t(kMax - 1, 1), greater, true},
        {"smallest against next smallest", t(kMin, 1), t(kMin + 1, 1), less, true},
        {"largest over 2^32 - 1", t(kMax, kMaxDen), t(kMax - 1, kMaxDen), greater, true},
        {"smallest over 2^32 - 1", t(kMin, kMaxDen), t(kMin + 1, kMaxDen), less, true},
        {"largest over 2^32 - 1, against a half", t(kMax, kMaxDen), t(4294967297, 2), less, true},
        {"smallest against the negated largest", t(kMin, 1), t(-kMax, 1), less, true},
        {"smallest and largest over the largest denominators", t(kMin, kMaxDen),
         t(kMax, kMaxDen - 1), less, false},
        {"smallest halved, two ways", t(kMin, 2), t(kMin / 2, 1), same, false},
        // A den of 0, built by hand: ±infinity, and 0/0 stands for zero.
        {"1/0 above the largest", t(1, 0), t(kMax, 1), greater, false},
        {"-1/0 below the smallest", t(-1, 0), t(kMin, 1), less, false},
        {"infinities of one sign", t(1, 0), t(kMax, 0), same, false},
        {"infinities of both signs", t(-5, 0), t(1, 0), less, false},
        {"0/0 and zero", t(0, 0), t(0, 1), same, false},
        {"0/0 below the smallest positive", t(0, 0), t(1, kMaxDen), less, false},
        {"0/0 above the largest negative", t(0, 0), t(-1, kMaxDen), greater, false},
        {"0/0 below 1/0", t(0, 0), t(1, 0), less, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << ": " << c.a << " against " << c.b);
        const std::weak_ordering swapped = 0 <=> c.want;
        EXPECT_TRUE((c.a <=> c.b) == c.want);
        EXPECT_TRUE((c.b <=> c.a) == swapped);
        EXPECT_EQ(c.a < c.b, c.want < 0);
        EXPECT_EQ(c.a > c.b, c.want > 0);
        EXPECT_EQ(c.a <= c.b, c.want <= 0);
        EXPECT_EQ(c.a >= c.b, c.want >= 0);
        EXPECT_EQ(c.b < c.a, swapped < 0);
        EXPECT_EQ(c.b > c.a, swapped > 0);
        // == stays the stored fraction's: equal exactly when the fields are.
        const bool stored_alike = c.a.num == c.b.num && c.a.den == c.b.den;
        EXPECT_EQ(c.a == c.b, stored_alike);
        EXPECT_EQ(c.a != c.b, !stored_alike);
        if (c.double_blind) {
            // Otherwise the pair no longer shows what comparing doubles got wrong.
            EXPECT_EQ(c.a.to_seconds(), c.b.to_seconds());
        }
    }
}

// Sorting through doubles leaves such frames in whatever order they came.
TEST(Time, FramesADoubleCannotTellApartSortIntoFrameOrder) {
    constexpr double kNtsc30 = 30000.0 / 1001;
    constexpr std::int64_t kHuge = 8'500'000'000'000'000;
    std::vector<Time> frames;
    for (std::int64_t f = kHuge + 7; f >= kHuge; --f) frames.push_back(Time::from_frames(f, kNtsc30));
    std::sort(frames.begin(), frames.end());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].to_frames(kNtsc30), kHuge + static_cast<std::int64_t>(i)) << i;
    }
    EXPECT_EQ(std::max_element(frames.begin(), frames.end())->to_frames(kNtsc30), kHuge + 7);
}

TEST(Time, DebugText) {
    std::ostringstream os;
    os << t(1, 30);
    EXPECT_EQ(os.str(), "Time { num: 1, den: 30 }");
    EXPECT_EQ(to_debug_string(t(-7, 2)), "Time { num: -7, den: 2 }");
}

TEST(TimeJson, WritesNumThenDen) {
    EXPECT_EQ(json::to_text(t(1, 30)).value(), R"({"num":1,"den":30})");
    EXPECT_EQ(json::to_text(t(kMin, kMaxDen)).value(),
              R"({"num":-9223372036854775808,"den":4294967295})");
    EXPECT_EQ(json::to_pretty_text(t(-1, 30)).value(), "{\n  \"num\": -1,\n  \"den\": 30\n}");
    EXPECT_EQ(json::to_value(t(1, 30)).value(), (nlohmann::json{{"num", 1}, {"den", 30}}));
    // No file may carry a time that reading would refuse.
    const auto zero = json::to_text(t(1, 0));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "Time denominator must be > 0");
    EXPECT_FALSE(json::to_value(t(1, 0)));
}

TEST(TimeJson, ReadsAsStored) {
    struct Case {
        const char* text;
        Time want;
    };
    const Case cases[] = {
        {R"({"num":1,"den":30})", t(1, 30)},
        {R"({"den":30,"num":1,"extra":true})", t(1, 30)},
        {"[1,30]", t(1, 30)},
        {R"({"num":2,"den":4})", t(2, 4)},  // not reduced
        {R"({"num":-9223372036854775808,"den":4294967295})", t(kMin, kMaxDen)},
        {" [ -5 , 3 ] ", t(-5, 3)},
    };
    for (const auto& c : cases) {
        const auto from_text = json::from_text<Time>(c.text);
        ASSERT_TRUE(from_text) << c.text << ": " << from_text.error().to_string();
        EXPECT_EQ(*from_text, c.want) << c.text;
        const auto from_value = json::from_value<Time>(nlohmann::json::parse(c.text));
        ASSERT_TRUE(from_value) << c.text << ": " << from_value.error().to_string();
        EXPECT_EQ(*from_value, c.want) << c.text;
    }
    EXPECT_NE(json::from_text<Time>(R"({"num":2,"den":4})").value(), t(1, 2));
}

TEST(TimeJson, RefusalsFromText) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {R"({"num":1})", "missing field `den` at line 1 column 9"},
        {R"({"den":1})", "missing field `num` at line 1 column 9"},
        {R"({"num":1,"num":2,"den":3})", "duplicate field `num` at line 1 column 14"},
        {"[1]", "invalid length 1, expected struct Time with 2 elements at line 1 column 3"},
        {"[]", "invalid length 0, expected struct Time with 2 elements at line 1 column 2"},
        {"\"1/30\"", "invalid type: string \"1/30\", expected struct Time at line 1 column 6"},
        {"30", "invalid type: integer `30`, expected struct Time at line 1 column 2"},
        {"null", "invalid type: null, expected struct Time at line 1 column 4"},
        {R"({"num":1.5,"den":2})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 10"},
        {R"({"num":1,"den":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 17"},
        {R"({"num":1,"den":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 25"},
        {R"({"num":9223372036854775808,"den":1})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        // A zero denominator would divide by zero later: refused where it enters.
        {R"({"num":1,"den":0})", "Time denominator must be > 0 at line 1 column 17"},
        {"[0,0]", "Time denominator must be > 0 at line 1 column 5"},
    };
    for (const auto& c : cases) {
        const auto r = json::from_text<Time>(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.want) << c.text;
    }
    // More than two elements is refused as well.
    EXPECT_FALSE(json::from_text<Time>("[1,30,0]"));
}

// A command argument of type Time: the value form's rules, and the IPC
// layer's wording around the reader's message.
TEST(TimeJson, AsCommandArgument) {
    struct Case {
        nlohmann::json args;
        std::string want;  // "ok" or the failure message
    };
    const Case cases[] = {
        {{{"time", {{"num", 1}, {"den", 30}}}}, "ok"},
        {{{"time", {1, 30}}}, "ok"},
        {nlohmann::json::object(),
         "invalid args `time` for command `set_playhead`: command set_playhead missing required "
         "key time"},
        {{{"time", {{"num", 1}}}},
         "invalid args `time` for command `set_playhead`: missing field `den`"},
        {{{"time", {1}}},
         "invalid args `time` for command `set_playhead`: invalid length 1, expected struct Time "
         "with "
         "2 elements"},
        {{{"time", "1/30"}},
         "invalid args `time` for command `set_playhead`: invalid type: string \"1/30\", expected "
         "struct Time"},
        {{{"time", {{"num", 1}, {"den", 0}}}},
         "invalid args `time` for command `set_playhead`: Time denominator must be > 0"},
        {{{"time", {1, 30, 5}}},
         "invalid args `time` for command `set_playhead`: invalid length 3, expected fewer "
         "elements "
         "in array"},
    };
    for (const auto& c : cases) {
        ipc::IpcCall call{"set_playhead", c.args, "main", nullptr, ipc::Reply([](ipc::Answer) {})};
        const auto got = ipc::json_arg<Time>(call, "time");
        EXPECT_EQ(got ? std::string("ok") : got.error().message, c.want) << c.args.dump();
        if (got) {
            EXPECT_EQ(*got, t(1, 30));
        }
    }
}

}  // namespace
}  // namespace tavik::types
