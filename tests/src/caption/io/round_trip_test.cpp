// Import, export, and a peer reading both: what aeidon (SubRip, WebVTT) and
// libass (ASS) make of the file we write must be what they make of the file
// we read (cue count, times to the format's resolution, text), and the
// sample scripts of other tools all import and keep their embedded fonts.

#include <ass/ass.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "caption/ass/parse.hpp"
#include "caption/ass/write.hpp"
#include "caption/io/srt_file.hpp"
#include "caption/io/vtt/parse.hpp"
#include "caption/io/vtt/write.hpp"
#include "caption/scan.hpp"
#include "src/caption/ass/ass_test_data.hpp"
#include "src/caption/caption_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "types/caption/text_scan.hpp"

namespace tavik::caption::io {
namespace {

bool aeidon_installed() {
    const auto out = test::shell_output("/usr/bin/python3 -c 'import aeidon' 2>&1 && echo yes");
    return out && out->find("yes") != std::string::npos;
}

// [[start, end, text], …] as aeidon reads the file (times in ms).
nlohmann::json aeidon_cues(const std::filesystem::path& path) {
    const auto out = test::shell_output(
        "/usr/bin/python3 -c \"import aeidon,json,sys\np=aeidon.Project()\np.open_main(sys.argv[1],'utf_8')\n"
        "print(json.dumps([[round(s.start_seconds*1000),round(s.end_seconds*1000),s.main_text] "
        "for s in p.subtitles]))\" " +
        test::shell_quote(path.string()) + " 2>&1");
    if (!out) return "aeidon did not run";
    try {
        return nlohmann::json::parse(*out);
    } catch (const nlohmann::json::exception&) {
        return *out;
    }
}

struct PeerCase {
    std::string name;
    std::string source;
    std::size_t warnings;  // what our import reported
};

TEST(CaptionRoundTrip, AeidonReadsOurSubRipAsItReadsTheSource) {
    if (!aeidon_installed()) GTEST_SKIP() << "python3-aeidon is not installed";
    test::ScratchDir dir("srt-round-trip");
    const PeerCase cases[] = {
        {"styled tags", "1\n00:00:01,000 --> 00:00:02,500\n<i>it</i> <b>bold</b> <u>un</u> <s>st</s>\n\n"
                        "2\n00:00:03,004 --> 00:00:04,000\n<font color=\"#FF0000\">red</font> & <b><i>both</i></b>\n",
         0},
        {"placement and lone CRs", "1\r00:00:01,000 --> 00:00:02,000\r{\\an8}top\rsecond line\r\r"
                                   "2\r00:00:03,000 --> 00:00:04,000\ra < b\r",
         0},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(dir.path() / "in.srt", c.source);
        const auto file = read_srt_file(dir.path() / "in.srt");
        ASSERT_TRUE(file) << file.error().to_string();
        EXPECT_EQ(file->import_warnings.size(), c.warnings);
        testing::write_file(dir.path() / "out.srt", write_srt_text(*file));
        // aeidon reads lone CRs as nothing; it reads our LF lines.
        std::string source = c.source;
        for (char& ch : source) ch = ch == '\r' ? '\n' : ch;
        testing::write_file(dir.path() / "in-lf.srt", source);
        EXPECT_EQ(aeidon_cues(dir.path() / "out.srt"), aeidon_cues(dir.path() / "in-lf.srt"));
    }
}

TEST(CaptionRoundTrip, AeidonReadsOurWebVttAsItReadsTheSource) {
    if (!aeidon_installed()) GTEST_SKIP() << "python3-aeidon is not installed";
    test::ScratchDir dir("vtt-round-trip");
    const std::string good = "00:01.000 --> 00:02.500 align:start position:10%,line-left\n<v Bob>Hi</v> &amp; <i>you</i>\n\n"
                             "00:00:03.000 --> 00:00:04.000\n<c.yellow>plain</c>\n";
    const PeerCase cases[] = {
        {"markup and settings", "WEBVTT\n\n" + good, 0},
        // The block whose timing browsers refuse is skipped and reported;
        // the peer reads the file without it.
        {"one bad block", "WEBVTT\n\n" + good + "\n00:05.5 --> 00:06.000\nbad\n", 1},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = vtt::parse_vtt_text("in", c.source);
        ASSERT_TRUE(file) << file.error().to_string();
        EXPECT_EQ(file->import_warnings.size(), c.warnings);
        testing::write_file(dir.path() / "out.vtt", vtt::write_vtt_text(*file));
        testing::write_file(dir.path() / "in.vtt", "WEBVTT\n\n" + good);
        EXPECT_EQ(aeidon_cues(dir.path() / "out.vtt"), aeidon_cues(dir.path() / "in.vtt"));
    }
}

// Events and styles as libass loads a script.
class LibassPeer : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = ass_library_init();
        ass_set_message_cb(library_, [](int, const char*, va_list, void*) {}, nullptr);
    }
    void TearDown() override { ass_library_done(library_); }

    nlohmann::json load(std::string text) {
        ASS_Track* track = ass_read_memory(library_, text.data(), text.size(), nullptr);
        if (track == nullptr) return "libass did not load it";
        nlohmann::json out = {{"styles", nlohmann::json::array()}, {"events", nlohmann::json::array()}};
        for (int i = 0; i < track->n_styles; ++i) {
            const ASS_Style& s = track->styles[i];
            out["styles"].push_back({s.Name, s.FontSize, s.Alignment, s.Bold, s.Italic});
        }
        for (int i = 0; i < track->n_events; ++i) {
            const ASS_Event& e = track->events[i];
            out["events"].push_back({e.Start, e.Duration, e.Layer, track->styles[e.Style].Name, e.Text});
        }
        ass_free_track(track);
        return out;
    }

    ASS_Library* library_ = nullptr;
};

TEST_F(LibassPeer, ReadsOurScriptAsItReadsTheSource) {
    const std::string events = "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    const PeerCase cases[] = {
        {"lower-case headers and a fractional size",
         "[script info]\nScriptType: v4.00+\n\n[v4+ styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Italic, Alignment\n"
         "Style: Default,Arial,20.0,&H00FFFFFF,-1,0,8\n\n[events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 1,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}one{\\i0}\\Ntwo\n",
         0},
        {"SSA alignments",
         "[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, "
         "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding\n"
         "Style: Top,Arial,30,16777215,65535,65535,0,0,0,1,2,0,6,10,10,10,0,0\n"
         "Style: Mid,Arial,30,16777215,65535,65535,0,0,0,1,2,0,9,10,10,10,0,0\n\n" +
             events + "Dialogue: 0,0:00:01.00,0:00:02.00,Top,,0,0,0,,top\nDialogue: 0,0:00:03.00,0:00:04.00,Mid,,0,0,0,,mid\n",
         6},  // the decimal colours of old scripts do not read: kept, reported
        {"a signed start and a comment",
         "[V4+ Styles]\nFormat: Name, Fontsize, Alignment\nStyle: Default,40,2\n\n" + events +
             "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,good\n"
             "Dialogue: 0,-0:00:05.00,0:00:06.00,Default,,0,0,0,,signed\n"
             "Comment: 0,0:00:07.00,0:00:08.00,Default,,0,0,0,,a note\n",
         0},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = ass::parse_ass_text("in", c.source);
        ASSERT_TRUE(file) << file.error().to_string();
        EXPECT_EQ(file->import_warnings.size(), c.warnings) << testing::file_json(*file).dump(1);
        const std::string written = ass::write_ass_text(*file);
        EXPECT_EQ(load(written), load(c.source)) << written;
    }
}

// A WebVTT file as an ASS script: settings with commas stay out of the
// text, tags and references become overrides and characters, the voice
// the speaker.
TEST_F(LibassPeer, ReadsWebVttWeWriteAsAss) {
    const auto file = vtt::parse_vtt_text(
        "in", "WEBVTT\n\n00:01.000 --> 00:02.500 position:10%,line-left align:start\n"
              "<v Bob>Hi</v> &amp; <i>you</i>, {all}\nline two\n");
    ASSERT_TRUE(file) << file.error().to_string();
    const std::string written = ass::write_ass_text(*file);
    std::string text = written;
    ASS_Track* track = ass_read_memory(library_, text.data(), text.size(), nullptr);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->n_events, 1) << written;
    const ASS_Event& e = track->events[0];
    EXPECT_EQ(std::make_tuple(e.Start, e.Duration), std::make_tuple(1000LL, 1500LL));
    EXPECT_STREQ(e.Name, "Bob");
    EXPECT_STREQ(e.Text, "Hi & {\\i1}you{\\i0}, \\{all\\}\\Nline two") << written;
    ass_free_track(track);
}

// The scripts other tools saved: all import, and the export keeps every
// line of their embedded fonts, those that begin with ';' included.
TEST(CaptionRoundTrip, SampleScriptsKeepTheirEmbeddedFonts) {
    const auto font_lines = [](std::string_view script) {
        std::vector<std::string> lines;
        bool in_fonts = false;
        for (const std::string_view raw : split_lines(script)) {
            std::string line(types::caption::trim_unicode_space(raw));
            if (line.starts_with('[')) in_fonts = line == "[Fonts]";
            if (in_fonts && !line.empty() && !line.starts_with('[')) lines.push_back(std::move(line));
        }
        return lines;
    };
    for (const char* name : {"subtitle_with_attached_fonts_aegisub.ass", "subtitle_with_attached_fonts_no_events.ass",
                             "subtitle_with_attached_fonts_pysubs2_ref.ass"}) {
        SCOPED_TRACE(name);
        const auto file = ass::read_ass_file(ass::kData / name);
        ASSERT_TRUE(file) << file.error().to_string();
        const std::string source = testing::read_file(ass::kData / name);
        const auto source_lines = font_lines(source);
        ASSERT_TRUE(std::ranges::any_of(source_lines, [](const std::string& l) { return l.starts_with(';'); }))
            << "the sample shows the case";
        EXPECT_EQ(font_lines(ass::write_ass_text(*file)), source_lines);
    }
}

}  // namespace
}  // namespace tavik::caption::io
