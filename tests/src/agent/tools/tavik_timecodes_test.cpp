// Timecodes the agent writes into timeline-language text are read back as
// the frame counts the language stores; everything else stays as written.

#include "agent/tools/tavik_timecodes.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "types/time.hpp"
#include "types/timecode.hpp"

namespace tavik::commands::agent_tools::tavik_timecodes {
namespace {

TEST(TavikTimecodes, TimecodesBecomeFrameCounts) {
    struct Case {
        const char* name;
        std::string text;
        std::string frames;
    };
    const Case cases[] = {
        {"29.97 reads at the nominal 30", "at 00:00:04:00@29.97", "at 120f@29.97"},
        {"a minute at 29.97 is still elapsed time", "00:01:00:01@29.97", "1800f@29.97"},
        {"whole rate", "clip a 00:00:02:00@24 ok", "clip a 48f@24 ok"},
        {"full stop after a time", "ends at 00:00:01:00@24.", "ends at 24f@24."},
        {"hours", "01:00:00:00@25", "90000f@25"},
        {"several on a line", "(00:00:00:12@25, 00:00:01:00@25)", "(12f@25, 25f@25)"},
        {"empty", "", ""},
        {"inside a string", "name \"00:00:01:00@24\" x", "name \"00:00:01:00@24\" x"},
        {"escaped quote in a string", "\"a\\\"00:00:01:00@24\" 00:00:01:00@24", "\"a\\\"00:00:01:00@24\" 24f@24"},
        {"unclosed string runs to the end", "\"00:00:01:00@24", "\"00:00:01:00@24"},
        {"comment", "// 00:00:01:00@24\n00:00:01:00@24", "// 00:00:01:00@24\n24f@24"},
        {"after a letter", "clip00:00:01:00@24", "clip00:00:01:00@24"},
        {"after an underscore", "_00:00:01:00@24", "_00:00:01:00@24"},
        {"frames not below the rate", "00:00:01:30@29.97", "00:00:01:30@29.97"},
        {"seconds above 59", "00:00:60:00@24", "00:00:60:00@24"},
        {"two fields", "12:00@24", "12:00@24"},
        {"two points in the rate", "00:00:01:00@29.9.7", "00:00:01:00@29.9.7"},
        {"rate zero", "00:00:01:00@0", "00:00:01:00@0"},
        {"no rate", "00:00:01:00@", "00:00:01:00@"},
        {"frame counts stay", "120f@29.97", "120f@29.97"},
        {"not ASCII around", "\xc3\xa9 00:00:01:00@24 \xc3\xa9", "\xc3\xa9 24f@24 \xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(timecodes_as_frames(c.text), c.frames) << c.name;
}

TEST(TavikTimecodes, FrameCountsShownAsTimecodes) {
    struct Case {
        const char* name;
        std::string frames;
        std::string shown;
    };
    const Case cases[] = {
        {"29.97 at the nominal 30", "at 120f@29.97", "at 00:00:04:00@29.97"},
        {"a minute at 29.97 is elapsed time", "1800f@29.97", "00:01:00:01@29.97"},
        {"whole rate", "48f@24", "00:00:02:00@24"},
        {"full stop after a time", "ends at 120f@29.97.", "ends at 00:00:04:00@29.97."},
        {"inside a string", "\"120f@24\" 24f@24", "\"120f@24\" 00:00:01:00@24"},
        {"comment to the line end", "// 24f@24\n24f@24", "// 24f@24\n00:00:01:00@24"},
        {"after a letter", "clip120f@24", "clip120f@24"},
        {"after a point", "x.120f@24", "x.120f@24"},
        {"two points in the rate", "120f@29.9.7", "120f@29.9.7"},
        {"rate zero", "120f@0", "120f@0"},
        {"no f", "120@24", "120@24"},
        {"two fields", "12:00@24", "12:00@24"},
        {"count past 64 bits", "99999999999999999999f@24", "99999999999999999999f@24"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(frames_as_timecodes(c.frames), c.shown) << c.name;
}

// Each count reads as the time its frames start at, the way the rest of the
// application formats that time: whole, drop-frame, odd and inexact rates,
// and counts at the edges of what a double holds exactly.
TEST(TavikTimecodes, ShownTimecodeIsTheTimeOfTheFrame) {
    const std::string_view rates[] = {"24", "25", "29.97", "23.976", "59.94", "60", "30", "1000", "0.5",
                                      "12.5", "47.952", "23.9761", "1001", "2997.0", ".5", "7."};
    const std::int64_t exact = std::int64_t{1} << 53;
    const std::int64_t counts[] = {0,           1,           23,          24,          29,
                                   30,          1799,        1800,        17982,       17983,
                                   107892,      2589408,     86313600,    exact / 1001, exact / 1001 + 1,
                                   exact / 1000, exact / 1000 + 1, exact / 100 + 1, exact / 10 + 1, exact,
                                   exact + 1,   123456789012345678, std::numeric_limits<std::int64_t>::max()};
    for (const std::string_view rate_text : rates) {
        double rate = 0;
        std::string padded(rate_text);
        if (padded.front() == '.') padded.insert(padded.begin(), '0');
        if (padded.back() == '.') padded.push_back('0');
        std::from_chars(padded.data(), padded.data() + padded.size(), rate);
        ASSERT_GT(rate, 0) << rate_text;
        for (const std::int64_t count : counts) {
            const std::string written = std::to_string(count) + "f@" + std::string(rate_text);
            const std::string expected =
                types::timecode::format(types::Time::from_frames(count, rate).to_seconds(), rate) + "@" +
                std::string(rate_text);
            EXPECT_EQ(frames_as_timecodes("x " + written + " y"), "x " + expected + " y") << written;
        }
    }
}

// Project texts of the printer's shape, at the rates media come in: shown
// as timecodes and written back, each gives the text it came from.
TEST(TavikTimecodes, ShownAndWrittenBackIsTheSameText) {
    const char* rates[] = {"23.976", "24", "25", "29.97", "30", "50", "59.94", "60"};
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return seed >> 33;
    };
    for (int round = 0; round < 20; ++round) {
        std::string text = "sequence \"Main\" {\n";
        for (int line = 0; line < 200; ++line) {
            const char* rate = rates[next() % std::size(rates)];
            const std::uint64_t in = next() % 400000;
            const std::uint64_t out = in + next() % 5000;
            text += "  clip c" + std::to_string(line) + " at " + std::to_string(in) + "f@" + rate + " to " +
                    std::to_string(out) + "f@" + rate + " // was " + std::to_string(in) + "f@" + rate +
                    "\n  title \"at " + std::to_string(out) + "f@" + rate + "\" opacity 0.5.\n";
        }
        text += "}\n";
        const std::string shown = frames_as_timecodes(text);
        EXPECT_EQ(shown.find("f@23.976 to"), std::string::npos);
        EXPECT_EQ(timecodes_as_frames(shown), text) << "round " << round;
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tavik_timecodes
