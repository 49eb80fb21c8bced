// The SubRip parser: what it repairs (with which warning), what it drops,
// and the timecodes and structures that end the parse.

#include "caption/srt_parser.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::caption {
void PrintTo(const SrtEntry& e, std::ostream* os) { *os << e.start << "-" << e.end << " \"" << e.text << "\""; }

namespace {

std::string message_of(const TavikError& error) {
    const auto* internal = error.as<error_kind::Internal>();
    return internal ? internal->text : "not Internal: " + error.to_string();
}

std::string show(const std::vector<CaptionImportWarning>& warnings) {
    std::string out;
    for (const auto& w : warnings) {
        out += (w.line ? std::to_string(*w.line) : std::string("-")) + " " +
               std::string(json::Codec<WarningKind>::variants[static_cast<std::size_t>(w.kind)].name) + ": " +
               w.detail + "\n";
    }
    return out;
}

TEST(SrtTimecode, ReadsDigitsAsWrittenAndNamesTheBadPart) {
    struct Case {
        std::string text;
        double seconds;
        bool dot;
    };
    for (const Case& c : {Case{"00:00:01,000", 1.0, false}, Case{" 00:00:02,500 ", 2.5, false},
                          Case{"00:00:01,5", 1.005, false}, Case{"00:00:01.1234", 2.234, true},
                          Case{"00:99:99,000", 6039.0, false}, Case{"100:00:00,000", 360000.0, false},
                          Case{"+1:+2:+3,+4", 3723.004, false}}) {
        const auto r = parse_timecode(c.text);
        ASSERT_TRUE(r) << c.text << ": " << message_of(r.error());
        EXPECT_DOUBLE_EQ(r->seconds, c.seconds) << c.text;
        EXPECT_EQ(r->uses_dot, c.dot) << c.text;
    }
    const std::pair<std::string, std::string> failures[] = {
        {"00:00:01", "Invalid SRT timecode (missing millisecond separator): 00:00:01"},
        {"00:00:01,abc", "Invalid milliseconds in timecode: 00:00:01,abc"},
        {"00:00:01,000,5", "Invalid milliseconds in timecode: 00:00:01,000,5"},
        {"00:00:02,000 X1:10", "Invalid milliseconds in timecode: 00:00:02,000 X1:10"},
        {"01:00,000", "Invalid HH:MM:SS in timecode: 01:00,000"},
        {"-1:00:00,000", "Invalid hours: -1:00:00,000"},
        {"00: 01:00,000", "Invalid minutes: 00: 01:00,000"},
        {"00:00:99999999999,000", "Invalid seconds: 00:00:99999999999,000"},
    };
    for (const auto& [text, message] : failures) {
        const auto r = parse_timecode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(message_of(r.error()), message);
    }
}

TEST(SrtParser, RepairsWithWarningsInSourceOrder) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<SrtEntry> entries;
        std::string warnings;
    };
    const Case cases[] = {
        {"plain", "1\n00:00:01,000 --> 00:00:02,500\nHello\n", {{"Hello", 1.0, 2.5}}, ""},
        {"crlf and byte-order mark", "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n",
         {{"Hello", 1.0, 2.5}}, ""},
        {"no number, dotted",
         "00:00:01.000 --> 00:00:02.000\nA\n",
         {{"A", 1.0, 2.0}},
         "1 missing_sequence_number: cue at line 1 has no sequence number; recovered\n"
         "1 non_standard_timecode: timecode uses '.' ms separator (spec is ','): 00:00:01.000 --> 00:00:02.000\n"},
        {"one dotted stamp", "7\n00:00:01,000 --> 00:00:02.000\nA",
         {{"A", 1.0, 2.0}},
         "1 non_standard_timecode: timecode uses '.' ms separator (spec is ','): 00:00:01,000 --> 00:00:02.000\n"},
        {"inverted, stray line, empty cue",
         "\n\nnoise here\n1\n00:00:05,000 --> 00:00:01,000\nSwap\n\n2\n00:00:06,000 --> 00:00:07,000\n\n"
         "3\n00:00:08,000-->00:00:09,000\n<i>Hello</i> <b>world</b>\nline two\n",
         {{"Swap", 1.0, 5.0}, {"Hello world\nline two", 8.0, 9.0}},
         "3 missing_sequence_number: skipping unrecognised line 3: \"noise here\"\n"
         "4 negative_or_inverted_duration: end < start in cue at line 4; swapped\n"
         "8 empty_cue_text: cue at line 8 has empty text; dropped\n"},
        // Players show a "<" or ">" that opens no tag.
        {"markup edges",
         "1\n00:00:01,000 --> 00:00:02,000\na > b\n\n2\n00:00:03,000 --> 00:00:04,000\n<unclosed text\n\n"
         "3\n00:00:05,000 --> 00:00:06,000\nkeep <3 <\n\n4\n00:00:07,000 --> 00:00:08,000\n<i></i>\n",
         {{"a > b", 1.0, 2.0}, {"<unclosed text", 3.0, 4.0}, {"keep <3 <", 5.0, 6.0}},
         "13 empty_cue_text: cue at line 13 has empty text; dropped\n"},
        {"number and timing lines inside a text are text",
         "1\n00:00:01,000 --> 00:00:02,000\nx\n2\n00:00:03,000 --> 00:00:04,000\n",
         {{"x\n2\n00:00:03,000 --> 00:00:04,000", 1.0, 2.0}}, ""},
        // What players keep from files other tools wrote: a box after the
        // end stamp, lone CRs, a cue whose stamp does not read (skipped).
        {"coordinates after the end stamp",
         "1\n00:00:01,000 --> 00:00:02,000 X1:100 X2:200 Y1:10 Y2:20\nboxed\n", {{"boxed", 1.0, 2.0}}, ""},
        {"lone carriage returns", "1\r00:00:01,000 --> 00:00:02,000\rold Mac\r\r2\r00:00:03,000 --> 00:00:04,000\rtwo",
         {{"old Mac", 1.0, 2.0}, {"two", 3.0, 4.0}}, ""},
        {"stamps that do not read",
         "1\n00:00:01 --> 00:00:02,000\nno ms\nsecond line\n\n2\n00:00:03,000 --> 00:00:04,0x0\nbad ms\n\n"
         "3\n01:00,000 --> 00:00:06,000\nno hours\n\n4\n00:00:07,000 --> 00:00:08,000\nkept\n",
         {{"kept", 7.0, 8.0}},
         "1 non_standard_timecode: cue at line 1 skipped: Invalid SRT timecode (missing millisecond separator): "
         "00:00:01\n"
         "6 non_standard_timecode: cue at line 6 skipped: Invalid milliseconds in timecode: 00:00:04,0x0\n"
         "10 non_standard_timecode: cue at line 10 skipped: Invalid HH:MM:SS in timecode: 01:00,000\n"},
        {"a number at the very end", "1\n00:00:01,000 --> 00:00:02,000\nx\n\n2", {{"x", 1.0, 2.0}}, ""},
        {"equal times kept", "1\n00:00:01,000 --> 00:00:01,000\nx", {{"x", 1.0, 1.0}}, ""},
        {"blank", " \n\t\n", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse_srt_with_warnings(c.text);
        ASSERT_TRUE(r) << message_of(r.error());
        EXPECT_EQ(r->first, c.entries);
        EXPECT_EQ(show(r->second), c.warnings);
        const auto quiet = parse_srt(c.text);
        ASSERT_TRUE(quiet);
        EXPECT_EQ(*quiet, c.entries);
    }
}

TEST(SrtParser, ATimingLineThatIsNotOneArrowFailsTheWholeParse) {
    const std::pair<std::string, std::string> cases[] = {
        {"1\n00:00:01,000 --> 00:00:02,000 --> 00:00:03,000\nx",
         "Invalid timecode line: 00:00:01,000 --> 00:00:02,000 --> 00:00:03,000"},
        {"1\n\nx", "Invalid timecode line: "},
        {"1\n00:00:01,000 --> 00:00:02,000\nok\n\n2\n", "Invalid timecode line: "},
    };
    for (const auto& [text, message] : cases) {
        const auto r = parse_srt_with_warnings(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(message_of(r.error()), message);
        EXPECT_EQ(r.error().to_string(), "Internal error: " + message);
    }
}

}  // namespace
}  // namespace tavik::caption
