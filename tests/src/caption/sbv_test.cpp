// SBV captions: what the reader keeps and silently drops, the timing lines
// that fail it, the writer's exact text and a round trip.

#include "caption/sbv.hpp"

#include <gtest/gtest.h>

#include "src/caption/caption_test_support.hpp"

namespace tavik::caption {
namespace {

using types::Time;
using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;

TEST(SbvReader, ReadsBlocksAndDropsWhatDoesNotFit) {
    const auto file = parse_sbv_text(
        "Talk",
        "\xEF\xBB\xBF" "dropped before any timing\r\n"
        "0:00:01.000,0:00:02.500\r\nHello  \r\n  indented\r\n\r\nafter a blank: dropped\n"
        "0:00:03.5,0:00:03.500\nend not after start\n"
        "0:00:04.000,0:00:05.000\n\n"
        "0:00:01,0:00:02\n"
        "0:00:06.1234 , 0:00:07.05\nlast, with a comma\n");
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(testing::file_json(*file), nlohmann::json::parse(R"({
        "id": "#1", "name": "Talk",
        "layers": [{"id": "#2", "name": "Layer 1", "z_index": 0, "visible": true, "locked": false, "cues": [
            {"id": "#3", "start": {"num": 1, "den": 1}, "end": {"num": 5, "den": 2}, "text": "Hello\n  indented",
             "is_dialogue": true, "anchor": {"kind": "absolute"}},
            {"id": "#4", "start": {"num": 1838737, "den": 300300}, "end": {"num": 141, "den": 20},
             "text": "last, with a comma", "is_dialogue": true, "anchor": {"kind": "absolute"}}]}],
        "source_format": "sbv", "source_encoding": "UTF-8",
        "import_warnings": [{"line": 7, "kind": "negative_or_inverted_duration",
                             "detail": "cue at line 7 does not end after it starts; dropped"}]})"));
}

TEST(SbvReader, ReportsCuesThatEndBeforeTheyStart) {
    const auto file = parse_sbv_text("x", "0:00:05.000,0:00:04.000\nbackwards\n\n0:00:06.000,0:00:07.000\nfine\n"
                                          "0:00:09.000,0:00:08.000\n\n0:00:10.000,0:00:09.000\nalso backwards");
    ASSERT_TRUE(file) << file.error().to_string();
    ASSERT_EQ(file->layers[0].cues.size(), 1u);
    EXPECT_EQ(file->layers[0].cues[0].text, "fine");
    // A block without text vanishes silently, as it always did.
    const std::vector<CaptionImportWarning> expected{
        {1, WarningKind::NegativeOrInvertedDuration, "cue at line 1 does not end after it starts; dropped"},
        {8, WarningKind::NegativeOrInvertedDuration, "cue at line 8 does not end after it starts; dropped"},
    };
    EXPECT_EQ(file->import_warnings, expected);
}

TEST(SbvReader, TimingLinesThatDoNotReadFailTheRead) {
    const std::pair<std::string, std::string> cases[] = {
        {"0:00:01.,0:00:02.000\nx", "invalid milliseconds in 0:00:01."},
        {"0:0a:01.000,0:00:02.000\nx", "invalid integer in 0:0a:01.000"},
        {"0:00:01.000,0:00: 02.000\nx", "invalid integer in 0:00: 02.000"},
        {"0:00:01.000,0:00:-2.000\nx", "invalid integer in 0:00:-2.000"},
        {"0:00:01.000,0:00:02.5x\nx", "invalid milliseconds in 0:00:02.5x"},
    };
    for (const auto& [text, message] : cases) {
        const auto r = parse_sbv_text("x", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().to_string(), "Caption import failed (parse): " + message);
    }
    EXPECT_EQ(parse_sbv_time("1:2").error().to_string(), "Caption import failed (parse): invalid SBV timecode: 1:2");
    EXPECT_EQ(parse_sbv_time("1:2:3").error().to_string(),
              "Caption import failed (parse): missing milliseconds in 1:2:3");
    EXPECT_TRUE(looks_like_sbv_time(" a:b:c.d "));
    EXPECT_FALSE(looks_like_sbv_time("0:00:01"));
}

TEST(SbvWriter, WritesSortedBlocksWithoutBlankLines) {
    CaptionFile file = CaptionFile::create("x");
    file.layers[0].cues = {CaptionCue::create(Time::from_rational(3723004, 1000), Time::from_rational(7447, 2), "late"),
                           CaptionCue::create(Time::from_rational(1, 2), Time::from_rational(1, 1), "a\r\n\n \nb"),
                           CaptionCue::create(Time::from_rational(-1, 1), Time::from_rational(0, 1), "")};
    CaptionLayer second = CaptionLayer::create("z");
    second.z_index = -3;
    second.cues = {CaptionCue::create(Time::from_rational(1, 2), Time::from_rational(2, 1), "same start")};
    CaptionLayer hidden = CaptionLayer::create("h");
    hidden.visible = false;
    hidden.cues = {CaptionCue::create(Time::from_rational(0, 1), Time::from_rational(1, 1), "hidden")};
    file.layers.push_back(std::move(second));
    file.layers.push_back(std::move(hidden));
    const std::string text = write_sbv_text(file);
    EXPECT_EQ(text,
              "0:00:00.000,0:00:00.000\n\n\n0:00:00.500,0:00:01.000\na\nb\n\n0:00:00.500,0:00:02.000\nsame start\n\n"
              "1:02:03.004,1:02:03.500\nlate");

    // Read back: the empty cue and the one ending at its start vanish.
    const auto back = parse_sbv_text("x", text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->layers[0].cues.size(), 3u);
    EXPECT_EQ(back->layers[0].cues[0].text, "a\nb");
    EXPECT_EQ(write_sbv_text(*back), text.substr(text.find("0:00:00.500")));
}

}  // namespace
}  // namespace tavik::caption
