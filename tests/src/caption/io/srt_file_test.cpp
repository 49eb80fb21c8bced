// SubRip files as caption files: the file read into JSON with its
// warnings, encodings from iconv, the writer's exact text, a read-write-read
// round trip, and ffmpeg and aeidon reading what we write.

#include "caption/io/srt_file.hpp"

#include <gtest/gtest.h>

#include "caption/file_bytes.hpp"
#include "src/caption/caption_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::caption::io {
namespace {

using testing::file_json;
using testing::read_file;
using testing::write_file;
using types::Time;
using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionLayer;

class SrtFiles : public ::testing::Test {
protected:
    test::ScratchDir dir_{"srt-files"};
    std::filesystem::path path(const std::string& name) const { return dir_.path() / name; }
};

TEST_F(SrtFiles, ReadsOneLayerWithWarningsAndTheDecoderName) {
    write_file(path("movie.en.srt"),
               "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i>\r\n\r\n"
               "00:00:05.000 --> 00:00:03.000\r\n\xE1\x84\x80\xE1\x85\xA1!\r\n");
    const auto file = read_srt_file(path("movie.en.srt"));
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->source_path, path("movie.en.srt").string());
    auto got = file_json(*file);
    got.erase("source_path");
    EXPECT_EQ(got, nlohmann::json::parse(R"({
        "id": "#1", "name": "movie.en",
        "layers": [{"id": "#2", "name": "Layer 1", "z_index": 0, "visible": true, "locked": false,
            "cues": [
                {"id": "#3", "start": {"num": 1, "den": 1}, "end": {"num": 5, "den": 2}, "text": "{\\i1}Hello{\\i0}",
                 "is_dialogue": true, "anchor": {"kind": "absolute"}},
                {"id": "#4", "start": {"num": 3, "den": 1}, "end": {"num": 5, "den": 1},
                 "text": "\uAC00!", "is_dialogue": true, "anchor": {"kind": "absolute"}}]}],
        "source_format": "srt", "source_encoding": "UTF-8",
        "import_warnings": [
            {"line": 5, "kind": "missing_sequence_number", "detail": "cue at line 5 has no sequence number; recovered"},
            {"line": 5, "kind": "non_standard_timecode",
             "detail": "timecode uses '.' ms separator (spec is ','): 00:00:05.000 --> 00:00:03.000"},
            {"line": 5, "kind": "negative_or_inverted_duration", "detail": "end < start in cue at line 5; swapped"}]
    })"));
}

TEST_F(SrtFiles, LegacyEncodingsWarnFirstAndNameTheEncoding) {
    const std::string utf8 =
        "1\n00:00:01,000 --> 00:00:02,000\nJ'ai déjà vu ce café, près de la fenêtre.\n\n"
        "2\n00:00:03.000 --> 00:00:04,000\nÇa m'a plu, c'était très agréable à voir.\n";
    write_file(path("fr.utf8"), utf8);
    ASSERT_TRUE(test::shell_output("iconv -f UTF-8 -t WINDOWS-1252 " + test::shell_quote(path("fr.utf8").string()) +
                                   " > " + test::shell_quote(path("fr.srt").string())));
    const auto file = read_srt_file(path("fr.srt"));
    ASSERT_TRUE(file) << file.error().to_string();
    EXPECT_EQ(file->source_encoding, "windows-1252");
    ASSERT_EQ(file->import_warnings.size(), 2u);
    EXPECT_EQ(file->import_warnings[0].kind, WarningKind::EncodingFallback);
    EXPECT_EQ(file->import_warnings[0].line, std::nullopt);
    EXPECT_TRUE(file->import_warnings[0].detail.starts_with("decoded as windows-1252 ("));
    EXPECT_EQ(file->import_warnings[1].kind, WarningKind::NonStandardTimecode);
    EXPECT_EQ(file->import_warnings[1].line, 5u);
    EXPECT_EQ(file->layers[0].cues[0].text, "J'ai déjà vu ce café, près de la fenêtre.");

    // A byte-order mark is not statistics, yet anything but UTF-8 is reported.
    std::string utf16le = "\xFF\xFE";
    for (const char c : std::string_view("1\n00:00:01,000 --> 00:00:02,000\nx")) utf16le += {c, '\0'};
    write_file(path("utf16.srt"), utf16le);
    const auto utf16 = read_srt_file(path("utf16.srt"));
    ASSERT_TRUE(utf16) << utf16.error().to_string();
    EXPECT_EQ(utf16->source_encoding, "UTF-16LE");
    ASSERT_EQ(utf16->import_warnings.size(), 1u);
    EXPECT_TRUE(utf16->import_warnings[0].detail.starts_with("decoded as UTF-16LE ("));
}

TEST_F(SrtFiles, ReadFailuresAreCaptionImportErrors) {
    const auto missing = read_srt_file(path("nope.srt"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Caption import failed (read): read " + path("nope.srt").string() +
                                               ": No such file or directory (os error 2)");
    const auto folder = read_srt_file(dir_.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().to_string(), "Caption import failed (read): read " + dir_.path().string() +
                                              ": Is a directory (os error 21)");
    // Larger than any caption file: refused from its size, before reading.
    {
        std::ofstream(path("huge.srt"));
        std::filesystem::resize_file(path("huge.srt"), kMaxCaptionFileBytes + 1);
    }
    const auto huge = read_srt_file(path("huge.srt"));
    ASSERT_FALSE(huge);
    const auto* error = huge.error().as<error_kind::CaptionImport>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, "read");
    EXPECT_TRUE(error->message.starts_with("read " + path("huge.srt").string() + ": ")) << error->message;
    write_file(path("bad.srt"), "\xFF\xFE" "A");
    const auto bad = read_srt_file(path("bad.srt"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(),
              "Caption import failed (encoding): malformed bytes for declared encoding UTF-16LE");
}

TEST(SrtText, ParsedTextCarriesNoPathAndNoFallback) {
    const auto file = parse_srt_text("Notes", "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, "Notes");
    EXPECT_EQ(file->source_path, std::nullopt);
    EXPECT_EQ(file->source_encoding, "UTF-8");
    EXPECT_TRUE(file->import_warnings.empty());
    EXPECT_EQ(caption_file_name("/x/.srt"), ".srt");
    EXPECT_EQ(caption_file_name("/x/a.b.c"), "a.b");
    EXPECT_EQ(caption_file_name("/"), "Captions");
    EXPECT_EQ(caption_file_name(std::string("/x/\xFF.srt")), "Captions");
}

CaptionCue cue(Time start, Time end, std::string text) { return CaptionCue::create(start, end, std::move(text)); }

CaptionFile file_of(std::vector<CaptionLayer> layers) {
    CaptionFile file = CaptionFile::create("x");
    file.layers = std::move(layers);
    return file;
}

CaptionLayer layer(std::vector<CaptionCue> cues, std::int32_t z = 0, bool visible = true) {
    CaptionLayer l = CaptionLayer::create("L");
    l.cues = std::move(cues);
    l.z_index = z;
    l.visible = visible;
    return l;
}

TEST(SrtWriter, WritesTheExactText) {
    const auto t = [](std::int64_t n, std::uint32_t d = 1) { return Time::from_rational(n, d); };
    struct Case {
        std::string name;
        CaptionFile file;
        std::string text;
    };
    const Case cases[] = {
        {"rounding halves away", file_of({layer({cue(t(1, 2000), t(3, 2000), "a")})}),
         "1\n00:00:00,001 --> 00:00:00,002\na"},
        // A blank line would end the block early.
        {"hours, negative start, blank lines left out",
         file_of({layer({cue(t(7451, 2), t(360000), "a\n\n\nb\r\n"), cue(t(-1), t(2), "\nlead")})}),
         "1\n00:00:00,000 --> 00:00:02,000\nlead\n\n2\n01:02:05,500 --> 100:00:00,000\na\nb"},
        {"hidden layer", file_of({layer({cue(t(1), t(2), "a")}, 0, false)}), ""},
        {"equal starts in layer order",
         file_of({layer({cue(t(1), t(2), "first")}, 5), layer({cue(t(1), t(3), "second")}, -1),
                  layer({cue(t(0), t(1), "zero")}, 9)}),
         "1\n00:00:00,000 --> 00:00:01,000\nzero\n\n2\n00:00:01,000 --> 00:00:02,000\nfirst\n\n"
         "3\n00:00:01,000 --> 00:00:03,000\nsecond"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_srt_text(c.file), c.text) << c.name;
}

TEST_F(SrtFiles, RoundTripKeepsCuesAndPeersReadOurText) {
    const std::string source =
        "1\n00:00:01,000 --> 00:00:02,500\nHello\nworld\n\n"
        "2\n00:00:03,004 --> 00:00:04,000\n<b>Second</b> & more\n\n"
        "3\n01:00:00,000 --> 01:00:01,001\n\xED\x95\x9C\xEA\xB8\x80\n";
    write_file(path("in.srt"), source);
    const auto first = read_srt_file(path("in.srt"));
    ASSERT_TRUE(first);
    const std::string written = write_srt_text(*first);
    write_file(path("out.srt"), written);
    const auto second = read_srt_file(path("out.srt"));
    ASSERT_TRUE(second);
    ASSERT_EQ(second->layers.size(), 1u);
    ASSERT_EQ(second->layers[0].cues.size(), first->layers[0].cues.size());
    for (std::size_t i = 0; i < first->layers[0].cues.size(); ++i) {
        const auto& a = first->layers[0].cues[i];
        const auto& b = second->layers[0].cues[i];
        EXPECT_EQ(std::tie(a.start, a.end, a.text), std::tie(b.start, b.end, b.text));
    }
    EXPECT_EQ(write_srt_text(*second), written);

    EXPECT_TRUE(testing::ffmpeg_reads_cleanly(path("out.srt")));
    EXPECT_EQ(testing::ffprobe_packet_times(path("out.srt")),
              (std::vector<std::string>{"1.000 2.500", "3.004 4.000", "3600.000 3601.001"}));
    const auto aeidon = test::shell_output(
        "/usr/bin/python3 -c \"import aeidon,sys\np=aeidon.Project()\np.open_main(sys.argv[1],'utf_8')\n"
        "print(p.main_file.format.name)\nfor s in p.subtitles: print(repr(s.main_text), s.start_seconds, "
        "s.end_seconds)\" " +
        test::shell_quote(path("out.srt").string()));
    ASSERT_TRUE(aeidon);
    EXPECT_EQ(*aeidon,
              "SUBRIP\n'Hello\\nworld' 1.0 2.5\n'<b>Second</b> & more' 3.004 4.0\n'\xED\x95\x9C\xEA\xB8\x80' 3600.0 3601.001\n");
}

}  // namespace
}  // namespace tavik::caption::io
