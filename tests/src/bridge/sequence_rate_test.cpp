// The sequence-rate rule: frame notation exactly when a time lies on the
// rate's frame grid, the exact rational otherwise, checked against Python's
// exact fractions.

#include "bridge/sequence_rate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell_command.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using types::Time;

constexpr std::string_view kOffGrid = "off-grid Time written as an exact rational instead of frame notation";

bool same_time(const ast::Duration& d, const Time& t) {
    return Time::from_rational(d.time.num, d.time.den) == Time::from_rational(t.num, t.den);
}

std::string exact_digits(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// For each "num den fps" line: "on <frame>" when the time is a frame of the
// rate (the rate taken exactly as the time model does, else through the
// 1/300300 s grid), "off" otherwise.
constexpr const char* kOracle = R"(
import math, sys
from fractions import Fraction as F

def half_away(x):
    f = math.floor(abs(x))
    f = f + 1 if abs(x) - f >= 0.5 else f
    return f if x >= 0 else -f

def exact_rate(fps):
    if not (0 < fps <= 1000) or math.isinf(fps):
        return None
    for c in (1, 10, 100, 1000, 1001):
        b = half_away(fps * c)
        if 0 < b <= 2**32 - 1 and b / c == fps:
            return F(b, c)
    return None

def frame_time(frames, fps):
    if fps >= 1 and fps == math.floor(fps):
        return F(frames, int(fps))
    rate = exact_rate(fps)
    if rate is not None:
        return frames / rate
    return F(half_away((frames / fps) * 300300), 300300)

for line in open(sys.argv[1]):
    n, d, fps = line.split()
    t, fps = F(int(n), int(d)), float(fps)
    rate = exact_rate(fps)
    if rate is not None:
        q = t * rate
        frames = math.floor(q + F(1, 2)) if q >= 0 else -math.floor(-q + F(1, 2))
    else:
        frames = half_away(fps * (int(n) / int(d)))
    on = 0 <= frames <= 2**32 - 1 and frame_time(frames, fps) == t
    print("on %d" % frames if on else "off")
)";

TEST(SequenceRate, FrameNotationExactlyOnTheGridAsPythonFractionsSay) {
    const double rates[] = {24, 25, 30, 60, 23.976, 29.97, 59.94, 24000.0 / 1001, 30000.0 / 1001,
                            60000.0 / 1001, 12.345, 7.77777};
    const std::uint32_t dens[] = {1, 2, 24, 1001, 24000, 30000, 2997, 300300, 7, 90000};
    std::mt19937_64 rng(28);
    struct Case {
        Time time;
        double fps;
    };
    std::vector<Case> cases;
    for (const double fps : rates) {
        cases.push_back({Time{0, 1}, fps});
        for (int i = 0; i < 25; ++i) {
            const auto frame = static_cast<std::int64_t>(rng() % 2'000'000);
            const Time on = Time::from_frames(frame, fps);
            cases.push_back({on, fps});
            // One tick off a frame: never on any grid written here.
            cases.push_back({on + Time{1, 300300}, fps});
            const std::uint32_t den = dens[rng() % std::size(dens)];
            cases.push_back({Time::from_rational(static_cast<std::int64_t>(rng() % 100'000'000), den), fps});
        }
        cases.push_back({Time{-1, 24}, fps});
    }
    std::ostringstream input;
    for (const auto& c : cases) input << c.time.num << ' ' << c.time.den << ' ' << exact_digits(c.fps) << '\n';
    const auto file = std::filesystem::path(::testing::TempDir()) /
                      ("rate-oracle-" + utils::Uuid::v4().to_string() + ".txt");
    std::ofstream(file) << input.str();
    const auto out = test::shell_output("python3 -c " + test::shell_quote(kOracle) + " " +
                                        test::shell_quote(file.string()));
    std::filesystem::remove(file);
    ASSERT_TRUE(out) << "python3 did not run";

    std::istringstream lines(*out);
    std::size_t on_grid = 0, off_grid = 0;
    for (const auto& c : cases) {
        std::string verdict;
        ASSERT_TRUE(lines >> verdict);
        const ast::Duration d = time_to_duration_fps(c.time, c.fps);
        EXPECT_TRUE(same_time(d, c.time)) << c.time << " at " << c.fps;
        EXPECT_FALSE(d.timecode);
        if (verdict == "on") {
            std::uint32_t frames = 0;
            ASSERT_TRUE(lines >> frames);
            ASSERT_TRUE(d.frame_count) << c.time << " at " << c.fps;
            EXPECT_EQ(d.frame_count->frames, frames) << c.time << " at " << c.fps;
            EXPECT_EQ(d.frame_count->fps, c.fps);
            ++on_grid;
        } else {
            EXPECT_FALSE(d.frame_count) << c.time << " at " << c.fps << " written as frame " << d.frame_count->frames;
            ++off_grid;
        }
    }
    // Both sides of the rule must be reached, at every kind of rate.
    EXPECT_GT(on_grid, 250u);
    EXPECT_GT(off_grid, 500u);
}

TEST(SequenceRate, RuleFollowsTheThreadsRate) {
    const Time one_second{1, 1};
    // No rate set: the exact rational, never a frame count.
    EXPECT_FALSE(sequence_fps());
    EXPECT_FALSE(time_to_ast(one_second).frame_count);
    EXPECT_EQ(taviklang::ast::to_text(time_to_ast(one_second)), "1s");

    with_sequence_fps(24.0, [&] {
        const ast::Duration d = time_to_ast(one_second);
        ASSERT_TRUE(d.frame_count);
        EXPECT_EQ(taviklang::ast::to_text(d), "24f@24");
        with_sequence_fps(std::nullopt, [&] { EXPECT_FALSE(time_to_ast(one_second).frame_count); });
        EXPECT_EQ(sequence_fps(), 24.0);
    });
    EXPECT_FALSE(sequence_fps());
}

TEST(SequenceRate, OffGridTimeLogsOneDebugEvent) {
    log::Capture capture;
    // 1001/24000 s is not a frame of 24 fps.
    const ast::Duration d = time_to_duration_fps(Time{1001, 24000}, 24.0);
    EXPECT_FALSE(d.frame_count);
    EXPECT_TRUE(same_time(d, Time{1001, 24000}));
    const auto events = capture.with_message(kOffGrid);
    ASSERT_EQ(events.size(), 1u);
    // No rate, or a frame before zero: the exact rational without a word.
    time_to_duration_fps(Time{1, 1}, 0.0);
    time_to_duration_fps(Time{-1, 1}, 24.0);
    EXPECT_EQ(capture.with_message(kOffGrid).size(), 1u);
}

}  // namespace
}  // namespace tavik::bridge
