// The WebVTT reader: files into caption files (header blocks, identifiers,
// settings, same-time layers), the timecodes and signatures it refuses, and
// WebVTT that ffmpeg wrote.

#include "caption/io/vtt/parse.hpp"

#include <gtest/gtest.h>

#include "src/caption/caption_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::caption::io::vtt {
namespace {

using testing::file_json;

nlohmann::json cue_json(const std::string& id, nlohmann::json start, nlohmann::json end, const std::string& text,
                        const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json cue = {{"id", id},   {"start", start},      {"end", end},
                          {"text", text}, {"is_dialogue", true}, {"anchor", {{"kind", "absolute"}}}};
    cue.update(extra);
    return cue;
}

TEST(VttReader, FilesBlocksIntoHeaderCuesAndLayers) {
    const auto file = parse_vtt_text(
        "Talk",
        "\xEF\xBB\xBF\xEF\xBB\xBFWEBVTT - Talk\r\nKind: captions\r\nLanguage: en\r\n\r\n"
        "STYLE\n::cue { color: red }\n\nNOTE first on keyword line\nsecond\n\n"
        "REGION ID:fred Width:40% lines:3\nscroll:up  id:final\n\nREGION\nnothing here\n\n"
        "intro\n00:01.000 --> 00:00:02.500 region:fred align:start  position:10% region:two\n"
        "  <i>Hi</i> &amp; \xE1\x84\x80\xE1\x85\xA1\nsecond line\n\n"
        "00:00:01.000 --> 00:00:02.500\nsame time\n\n"
        "NOTE between cues\n\n"
        "a\nb\nc\n\n"
        "00:00:03.000-->00:00:02.000\n\n"
        "00:00:01.000 --> 00:00:02.500\nthird of its time\n");
    ASSERT_TRUE(file) << file.error().to_string();
    const nlohmann::json one = {{"num", 1}, {"den", 1}};
    const nlohmann::json two_half = {{"num", 5}, {"den", 2}};
    const nlohmann::json expected = {
        {"id", "#1"},
        {"name", "Talk"},
        {"layers",
         {{{"id", "#2"}, {"name", "Layer 1"}, {"z_index", 0}, {"visible", true}, {"locked", false},
           {"cues",
            {cue_json("#3", one, two_half, "  <i>Hi</i> &amp; \xEA\xB0\x80\nsecond line",
                      {{"effect", "align:start position:10%"}, {"source_cue_id", "intro"}, {"region_id", "two"}}),
             cue_json("#4", {{"num", 3}, {"den", 1}}, {{"num", 2}, {"den", 1}}, "")}}},
          {{"id", "#5"}, {"name", "Layer 2"}, {"z_index", 1}, {"visible", true}, {"locked", false},
           {"cues", {cue_json("#6", one, two_half, "same time")}}},
          {{"id", "#7"}, {"name", "Layer 3"}, {"z_index", 2}, {"visible", true}, {"locked", false},
           {"cues", {cue_json("#8", one, two_half, "third of its time")}}}}},
        {"source_format", "vtt"},
        {"source_encoding", "UTF-8"},
        {"import_warnings",
         {{{"line", 27}, {"kind", "dropped_header_block"},
           {"detail", "block at line 27 skipped: neither a cue nor a header block"}}}},
        {"vtt_header",
         {{"header_suffix", " - Talk"},
          {"styles", {"::cue { color: red }"}},
          {"regions", {{{"id", "final"}, {"settings", {{"lines", "3"}, {"scroll", "up"}, {"width", "40%"}}}}}},
          {"notes", {"first on keyword line\nsecond", "between cues"}}}},
    };
    EXPECT_EQ(file_json(*file), expected) << file_json(*file).dump(1);
}

TEST(VttReader, SmallFilesAndTheirEdges) {
    const auto bare = parse_vtt_text("x", "WEBVTT");
    ASSERT_TRUE(bare);
    EXPECT_EQ(file_json(*bare),
              nlohmann::json::parse(R"({"id":"#1","name":"x","layers":[{"id":"#2","name":"Layer 1","z_index":0,)"
                                    R"("visible":true,"locked":false,"cues":[]}],"source_format":"vtt",)"
                                    R"("source_encoding":"UTF-8"})"));
    const auto blank_suffix = parse_vtt_text("x", "WEBVTT \n");
    ASSERT_TRUE(blank_suffix);
    ASSERT_TRUE(blank_suffix->vtt_header);
    EXPECT_EQ(blank_suffix->vtt_header->header_suffix, " ");

    // A carriage return alone ends a line, as in every WebVTT parser.
    const auto cr_only = parse_vtt_text("x", "WEBVTT\r\r00:01.000 --> 00:02.000\rtext\r");
    ASSERT_TRUE(cr_only);
    EXPECT_FALSE(cr_only->vtt_header);
    ASSERT_EQ(cr_only->layers[0].cues.size(), 1u);
    EXPECT_EQ(cr_only->layers[0].cues[0].text, "text");

    // A cue right after the signature is a cue; two cues without a blank
    // line between are one.
    const auto packed = parse_vtt_text("x", "WEBVTT\n00:01.000 --> 00:02.000\na\n00:03.000 --> 00:04.000\nb");
    ASSERT_TRUE(packed);
    ASSERT_EQ(packed->layers[0].cues.size(), 1u);
    EXPECT_EQ(packed->layers[0].cues[0].text, "a\n00:03.000 --> 00:04.000\nb");

    // An identifier that starts with a keyword makes a note.
    const auto note = parse_vtt_text("x", "WEBVTT\n\nNOTED\n00:01.000 --> 00:02.000\nc\n");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->layers[0].cues.empty());
    EXPECT_EQ(note->vtt_header->notes, (std::vector<std::string>{"D\n00:01.000 --> 00:02.000\nc"}));

    // Two region settings: the last wins, nothing else makes no effect.
    const auto regions = parse_vtt_text("x", "WEBVTT\n\n1:02:03.005 --> 1:02:04.500 region:a region:b\nx\n");
    ASSERT_TRUE(regions);
    const auto& cue = regions->layers[0].cues[0];
    EXPECT_EQ(cue.region_id, "b");
    EXPECT_EQ(cue.effect, std::nullopt);
    EXPECT_NEAR(cue.start.to_seconds(), 3723.005, 1e-5);  // 5 ms is 1501.5 ticks: no exact time
}

TEST(VttReader, RefusesOnlyAMissingSignature) {
    for (const std::string_view text : {"", "\xEF\xBB\xBF", " WEBVTT\n", "webvtt\n"}) {
        const auto r = parse_vtt_text("x", text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().to_string(), "Caption import failed (format): missing WEBVTT header");
    }
    // The signature may be followed by anything, a letter included.
    EXPECT_TRUE(parse_vtt_text("x", "WEBVTTX"));
}

// Browsers drop a cue whose timestamp is not [H…H:]MM:SS.mmm and keep the
// rest; so does the reader, with a warning naming the block.
TEST(VttReader, SkipsCuesWhoseTimingsBrowsersRefuse) {
    const std::pair<std::string, std::string> timings[] = {
        {"00:01,000 --> 00:02.000", "VTT timecode missing dot ms separator: 00:01,000"},
        {"00:01.000 --> 00:02.x", "invalid ms in 00:02.x"},
        {"00:01.5 --> 00:02.000", "invalid ms in 00:01.5"},
        {"00:01.5000 --> 00:02.000", "invalid ms in 00:01.5000"},
        {"0:01.000 --> 00:02.000", "invalid HH:MM:SS in 0:01.000"},
        {"00:00:60.000 --> 00:01:02.000", "invalid HH:MM:SS in 00:00:60.000"},
        {"1:2:3:4.000 --> 00:02.000", "invalid HH:MM:SS in 1:2:3:4.000"},
        {"00:-1.000 --> 00:02.000", "invalid integer in timecode 00:-1.000"},
        {"00:03.000 --> ", "VTT timecode missing dot ms separator: "},
    };
    for (const auto& [timing, message] : timings) {
        const auto r = parse_vtt_text("x", "WEBVTT\n\n00:00.500 --> 00:01.000\nkept\n\nid\n" + timing +
                                               "\nskipped\n\n123:00:00.000 --> 123:00:01.000\nlong\n");
        ASSERT_TRUE(r) << timing << ": " << r.error().to_string();
        ASSERT_EQ(r->layers[0].cues.size(), 2u) << timing;
        EXPECT_EQ(r->layers[0].cues[0].text, "kept");
        EXPECT_EQ(r->layers[0].cues[1].start, types::Time::from_rational(442800, 1));
        ASSERT_EQ(r->import_warnings.size(), 1u) << timing;
        EXPECT_EQ(r->import_warnings[0],
                  (CaptionImportWarning{6, WarningKind::NonStandardTimecode, "block at line 6 skipped: " + message}));
    }
    // NUL reads as U+FFFD, as the WebVTT parser replaces it.
    const auto nul = parse_vtt_text("x", std::string("WEBVTT\n\n00:01.000 --> 00:02.000\na\0b\n", 36));
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->layers[0].cues[0].text, "a\xEF\xBF\xBD" "b");
}

TEST(VttFile, ReadsOnlyUtf8AndWhatFfmpegWrites) {
    test::ScratchDir dir("vtt-files");
    const auto at = [&](const char* name) { return dir.path() / name; };
    const std::pair<std::string, std::string> bad[] = {
        {"WEBVTT\n\ncaf\xE9\n", "invalid utf-8 sequence of 1 bytes from index 11"},
        {"WEBVTT\n\n\xE2\x82", "incomplete utf-8 byte sequence from index 8"},
        {"WEBVTT\n\n\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 8"},
        {"WEBVTT\n\n\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 8"},
    };
    for (const auto& [bytes, message] : bad) {
        testing::write_file(at("bad.vtt"), bytes);
        const auto r = read_vtt_file(at("bad.vtt"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Caption import failed (encoding): VTT must be UTF-8: " + message);
    }

    testing::write_file(at("in.srt"),
                        "1\n00:00:01,000 --> 00:00:02,500\n<i>Hello</i>\nworld\n\n2\n00:00:03,004 --> 01:00:04,000\nBye\n");
    ASSERT_TRUE(test::shell_output("ffmpeg -nostdin -v error -y -i " + test::shell_quote(at("in.srt").string()) + " " +
                                   test::shell_quote(at("from-ffmpeg.vtt").string())));
    const auto file = read_vtt_file(at("from-ffmpeg.vtt"));
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->name, "from-ffmpeg");
    EXPECT_EQ(file->source_path, at("from-ffmpeg.vtt").string());
    ASSERT_EQ(file->layers.size(), 1u);
    const auto& cues = file->layers[0].cues;
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "<i>Hello</i>\nworld");
    EXPECT_EQ(cues[0].end, types::Time::from_rational(5, 2));
    EXPECT_NEAR(cues[1].start.to_seconds(), 3.004, 1e-5);
    EXPECT_EQ(cues[1].end, types::Time::from_rational(3604, 1));
}

}  // namespace
}  // namespace tavik::caption::io::vtt
