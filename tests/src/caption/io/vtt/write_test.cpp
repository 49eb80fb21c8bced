// The WebVTT writer: the exact text for header blocks, identifiers,
// settings and times; cue text that could break the file; a round trip
// through the reader; and a conforming parser and ffprobe on our output.

#include "caption/io/vtt/write.hpp"

#include <gtest/gtest.h>

#include "caption/io/vtt/parse.hpp"
#include "src/caption/caption_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::caption::io::vtt {
namespace {

using types::Time;
using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;

Time t(std::int64_t n, std::uint32_t d = 1) { return Time::from_rational(n, d); }

CaptionCue cue(Time start, Time end, std::string text, std::optional<std::string> id = std::nullopt) {
    CaptionCue c = CaptionCue::create(start, end, std::move(text));
    c.source_cue_id = std::move(id);
    return c;
}

CaptionFile file_of(std::vector<std::vector<CaptionCue>> layers, std::vector<std::int32_t> z = {},
                    std::vector<bool> visible = {}) {
    CaptionFile file = CaptionFile::create("x");
    file.layers.clear();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        CaptionLayer layer = CaptionLayer::create("L");
        layer.cues = std::move(layers[i]);
        if (i < z.size()) layer.z_index = z[i];
        if (i < visible.size()) layer.visible = visible[i];
        file.layers.push_back(std::move(layer));
    }
    return file;
}

TEST(VttWriter, WritesTheExactText) {
    CaptionFile header = file_of({});
    header.vtt_header = types::caption::VttHeader{
        " - Title",
        {"::cue { color: red }\n", ""},
        {{"", {{"width", "40%"}, {"lines", "3"}}}, {"fred", {}}},
        {"", "two\nlines"}};
    // A WebVTT file's own text goes out as it came in.
    CaptionFile settings = file_of({{cue(t(1), t(2), "a & <b>b</b> {\\i1}", "c1")}});
    settings.source_format = types::caption::CaptionFormat::Vtt;
    settings.layers[0].cues[0].region_id = "fred";
    settings.layers[0].cues[0].effect = "align:start";
    CaptionFile empty_region = file_of({{cue(t(1), t(2), "")}});
    empty_region.layers[0].cues[0].region_id = "";
    empty_region.layers[0].cues[0].effect = "";

    const std::pair<CaptionFile, std::string> cases[] = {
        {CaptionFile{}, "WEBVTT\n"},
        {file_of({{cue(t(1), t(2), "hidden")}}, {0}, {false}), "WEBVTT\n"},
        {header,
         "WEBVTT - Title\n\nSTYLE\n::cue { color: red }\n\nSTYLE\n\nREGION\nlines:3\nwidth:40%\n\n"
         "REGION\nid:fred\n\nNOTE\n\nNOTE\ntwo\nlines\n"},
        {settings, "WEBVTT\n\nc1\n00:00:01.000 --> 00:00:02.000 region:fred align:start\na & <b>b</b> {\\i1}\n"},
        {empty_region, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\n"},
        // An identifier stays on its line and holds no arrow; a blank one
        // is left out.
        {file_of({{cue(t(1), t(2), "x", "a\n00:00:09.000 --> 00:00:10.000"), cue(t(3), t(4), "y", "\r\n")}}),
         "WEBVTT\n\na 00:00:09.000 -> 00:00:10.000\n00:00:01.000 --> 00:00:02.000\nx\n\n"
         "00:00:03.000 --> 00:00:04.000\ny\n"},
        {file_of({{cue(t(1, 1001), t(3, 2), "x", "a"), cue(t(-1), t(360000), "y", "a"),
                   cue(t(2), t(1), "z", "a-2")}}),
         "WEBVTT\n\na\n00:00:00.000 --> 100:00:00.000\ny\n\na-2\n00:00:00.001 --> 00:00:01.500\nx\n\n"
         "a-2-2\n00:00:02.000 --> 00:00:01.000\nz\n"},
        {file_of({{cue(t(1), t(2), "z1")}, {cue(t(1), t(2), "z0"), cue(t(0), t(1), "early")}}, {1, 0}),
         "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nearly\n\n00:00:01.000 --> 00:00:02.000\nz0\n\n"
         "00:00:01.000 --> 00:00:02.000\nz1\n"},
        // A blank line would end the cue and an arrow would start another:
        // blank lines are left out and an arrow's '>' is escaped.
        {file_of({{cue(t(1), t(2), "\n\none\n\n \n00:00:05.000 --> 00:00:06.000\ntwo\r\n\n")}}),
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n00:00:05.000 --&gt; 00:00:06.000\ntwo\n"},
    };
    for (const auto& [file, text] : cases) EXPECT_EQ(write_vtt_text(file), text);
}

TEST(VttWriter, RoundTripKeepsWhatTheReaderRead) {
    const std::string source =
        "WEBVTT - Title\n\nNOTE on the keyword\n\nREGION\nid:fred width:40%\nlines:3\n\nSTYLE\n::cue { color: red }\n\n"
        "intro\n00:01.000 --> 00:02.000 position:10%  region:fred\n<v Bob>Hi</v> &amp; more\n\n"
        "NOTE between\n\n"
        "intro\n00:00:01.000 --> 00:00:02.000\nsame time, same id\n\n"
        "00:03.000 --> 00:04.000\nlast\n";
    const auto first = parse_vtt_text("x", source);
    ASSERT_TRUE(first);
    const std::string written = write_vtt_text(*first);
    EXPECT_EQ(written,
              "WEBVTT - Title\n\nSTYLE\n::cue { color: red }\n\nREGION\nid:fred\nlines:3\nwidth:40%\n\n"
              "NOTE\non the keyword\n\nNOTE\nbetween\n\n"
              "intro\n00:00:01.000 --> 00:00:02.000 region:fred position:10%\n<v Bob>Hi</v> &amp; more\n\n"
              "intro-2\n00:00:01.000 --> 00:00:02.000\nsame time, same id\n\n"
              "00:00:03.000 --> 00:00:04.000\nlast\n");
    const auto second = parse_vtt_text("x", written);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->vtt_header, first->vtt_header);
    EXPECT_EQ(write_vtt_text(*second), written);
}

TEST(VttWriter, ConformingParserAndFfprobeReadOurText) {
    const std::filesystem::path parser_dir =
        std::filesystem::path(TAVIK_TEST_DATA_DIR) / "../../web-ui/node_modules/webvtt-parser";
    if (!std::filesystem::exists(parser_dir / "parser.js")) GTEST_SKIP() << "web-ui npm packages not installed";
    test::ScratchDir dir("vtt-peers");
    CaptionFile file = file_of({{cue(t(1), t(5, 2), "<i>Hello</i> &amp;\nworld", "first"),
                                 cue(t(3004, 1000), t(3604), "\n\nBye\n\n", "first")},
                                {cue(t(1), t(5, 2), "same time")}},
                               {0, 1});
    file.layers[0].cues[0].effect = "align:start position:10%";
    file.source_format = types::caption::CaptionFormat::Vtt;
    file.vtt_header = types::caption::VttHeader{" - Peers", {"::cue { color: yellow }"}, {}, {"a note"}};
    const auto out = dir.path() / "ours.vtt";
    testing::write_file(out, write_vtt_text(file));

    const auto parsed = test::shell_output(
        "node -e \"const {WebVTTParser} = require(process.argv[1]); const fs = require('fs');"
        "const tree = new WebVTTParser().parse(fs.readFileSync(process.argv[2], 'utf8'), 'metadata');"
        "console.log(JSON.stringify({errors: tree.errors, styles: tree.styles,"
        "cues: tree.cues.map(c => [c.id, c.startTime, c.endTime, c.alignment, c.textPosition, c.text])}))\" " +
        test::shell_quote(parser_dir.string()) + " " + test::shell_quote(out.string()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(nlohmann::json::parse(*parsed), nlohmann::json::parse(R"({
        "errors": [], "styles": ["::cue { color: yellow }"],
        "cues": [["first", 1, 2.5, "start", 10, "<i>Hello</i> &amp;\nworld"],
                 ["", 1, 2.5, "center", "auto", "same time"],
                 ["first-2", 3.004, 3604, "center", "auto", "Bye"]]})"));

    // FFmpeg 5.1's demuxer gives no packet at all for a file with a STYLE block.
    file.vtt_header->styles.clear();
    testing::write_file(out, write_vtt_text(file));
    EXPECT_TRUE(testing::ffmpeg_reads_cleanly(out));
    EXPECT_EQ(testing::ffprobe_packet_times(out),
              (std::vector<std::string>{"1.000 2.500", "1.000 2.500", "3.004 3604.000"}));
}

}  // namespace
}  // namespace tavik::caption::io::vtt
