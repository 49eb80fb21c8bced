// Cue text between the formats' markup: what each writer makes of a text
// from another format (breaks, override blocks, tags, character
// references, comment events), and SubRip's tags read into styled text.

#include "caption/io/markup.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "caption/ass/write.hpp"
#include "caption/io/srt_file.hpp"
#include "caption/io/vtt/write.hpp"
#include "caption/sbv.hpp"
#include "types/caption/inline/parser.hpp"
#include "types/caption/render_style.hpp"

namespace tavik::caption::io {
namespace {

using types::Time;
using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionFormat;

CaptionFile one_cue(CaptionFormat source, std::string text, bool dialogue = true) {
    CaptionFile file = CaptionFile::create("x");
    file.source_format = source;
    CaptionCue cue = CaptionCue::create(Time::from_rational(1, 1), Time::from_rational(2, 1), std::move(text));
    cue.is_dialogue = dialogue;
    file.layers[0].cues.push_back(std::move(cue));
    return file;
}

TEST(CueMarkup, EachWriterGetsItsOwnMarkup) {
    struct Case {
        std::string name;
        CaptionFormat source;
        std::string text;
        std::string srt, vtt, plain, ass;
    };
    const Case cases[] = {
        {"ASS breaks", CaptionFormat::Ass, "one\\Ntwo\\nthree\\hfour", "one\ntwo three\xC2\xA0" "four",
         "one\ntwo three\xC2\xA0" "four", "one\ntwo three\xC2\xA0" "four", "one\\Ntwo\\nthree\\hfour"},
        {"ASS overrides", CaptionFormat::Ass, "{\\fad(100,200)\\blur2}Hi {\\i1}there{\\i0}!", "Hi <i>there</i>!",
         "Hi <i>there</i>!", "Hi there!", "{\\fad(100,200)\\blur2}Hi {\\i1}there{\\i0}!"},
        {"ASS nesting and colour", CaptionFormat::Ass, "{\\b1}a{\\i1}b{\\b0}c{\\i0\\c&H0000FF&}d",
         "<b>a<i>b</i></b><i>c</i><font color=\"#FF0000\">d</font>", "<b>a<i>b</i></b><i>c</i><c.red>d</c>", "abcd",
         "{\\b1}a{\\i1}b{\\b0}c{\\i0\\c&H0000FF&}d"},
        {"ASS placement stays in SubRip", CaptionFormat::Ass, "{\\an8\\pos(10,20)\\bord3}Top", "{\\an8\\pos(10,20)}Top",
         "Top", "Top", "{\\an8\\pos(10,20)\\bord3}Top"},
        {"ASS drawing left out", CaptionFormat::Ass, "{\\p1}m 0 0 l 10 0 10 10{\\p0}sign", "sign", "sign", "sign",
         "{\\p1}m 0 0 l 10 0 10 10{\\p0}sign"},
        {"ASS escapes and specials", CaptionFormat::Ass, "a \\{b\\} < & >", "a {b} < & >", "a {b} &lt; &amp; &gt;",
         "a {b} < & >", "a \\{b\\} < & >"},
        {"WebVTT voice, class and references", CaptionFormat::Vtt,
         "<v Bob>Hi <c.loud>all</c> &amp; <i>you</i>&#33;</v>", "Hi all & <i>you</i>!",
         "<v Bob>Hi <c.loud>all</c> &amp; <i>you</i>&#33;</v>", "Hi all & you!", "Hi all & {\\i1}you{\\i0}!"},
        {"WebVTT colour class, ruby, timestamp, braces", CaptionFormat::Vtt,
         "<c.yellow.bg_blue>gold</c> <ruby>漢<rt>kan</rt></ruby> <00:00:01.500>{x} &lt;3&nbsp;&bogus;",
         "<font color=\"#FFFF00\">gold</font> 漢kan {x} <3\xC2\xA0&bogus;",
         "<c.yellow.bg_blue>gold</c> <ruby>漢<rt>kan</rt></ruby> <00:00:01.500>{x} &lt;3&nbsp;&bogus;",
         "gold 漢kan {x} <3\xC2\xA0&bogus;", "{\\c&H00FFFF&}gold{\\c} 漢kan \\{x\\} <3\xC2\xA0&bogus;"},
        {"SubRip-read text keeps its styled runs", CaptionFormat::Srt,
         srt_markup_to_inline("<i>a</i> <font color=\"#00FF00\">b</font>"), "<i>a</i> <font color=\"#00FF00\">b</font>",
         "<i>a</i> <c.lime>b</c>", "a b", "{\\i1}a{\\i0} {\\c&H00FF00&}b{\\c}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptionFile file = one_cue(c.source, c.text);
        const CaptionCue& cue = file.layers[0].cues[0];
        EXPECT_EQ(cue_text_for(file, cue, TextTarget::Srt), c.srt);
        EXPECT_EQ(cue_text_for(file, cue, TextTarget::Vtt), c.vtt);
        EXPECT_EQ(cue_text_for(file, cue, TextTarget::Plain), c.plain);
        EXPECT_EQ(cue_text_for(file, cue, TextTarget::Ass), c.ass);
    }
}

TEST(CueMarkup, SoftBreaksFollowTheScriptsWrapStyle) {
    CaptionFile file = one_cue(CaptionFormat::Ass, "a\\nb");
    file.script_info = types::caption::AssScriptInfo{};
    file.script_info->known[types::caption::AssScriptInfoKey::WrapStyle] = "2";
    EXPECT_EQ(cue_text_for(file, file.layers[0].cues[0], TextTarget::Srt), "a\nb");
}

TEST(CueMarkup, SubRipTagsBecomeOverridesTheProjectionDraws) {
    const std::pair<std::string, std::string> cases[] = {
        {"<i>a</i> <B>b</B> <u>c</u> <s>d</s>", "{\\i1}a{\\i0} {\\b1}b{\\b0} {\\u1}c{\\u0} {\\s1}d{\\s0}"},
        {"<i><i>a</i>b</i>", "{\\i1}ab{\\i0}"},
        {"<font color=\"#ff0000\" face=\"Serif\" size=\"20\">a<font color=red>b</font>c</font>d",
         "{\\c&H0000FF&\\fnSerif\\fs20}a{\\c&H0000FF&}b{\\c&H0000FF&}c{\\c\\fn\\fs}d"},
        {"<font color=\"nonsense\">a</font>", "a"},
        {"a < b > c <3", "a < b > c <3"},
        {"<unknown attr=1>x</unknown> {\\an8}y", "x {\\an8}y"},
    };
    for (const auto& [srt, inline_form] : cases) EXPECT_EQ(srt_markup_to_inline(srt), inline_form) << srt;
    EXPECT_EQ(srt_markup_to_plain("<i>a</i> < b <font color=red>c</font>"), "a < b c");

    // What the caption projection draws from it: one italic run.
    const auto parsed = types::caption::inline_tags::parse_ass_inline_text_at_with_wrap_style(
        srt_markup_to_inline("x <i>yz</i>"), types::caption::CaptionRenderStyle{}, {}, 0, 0, 1000, 384, 288);
    EXPECT_EQ(parsed.text, "x yz");
    ASSERT_EQ(parsed.runs.size(), 1u);
    EXPECT_EQ(std::tie(parsed.runs[0].start_utf16, parsed.runs[0].length_utf16, parsed.runs[0].italic),
              std::make_tuple(2u, 2u, true));
}

TEST(CueMarkup, CommentEventsStayInAssOnly) {
    CaptionFile file = one_cue(CaptionFormat::Ass, "note to the typesetter", false);
    file.layers[0].cues.push_back(
        CaptionCue::create(Time::from_rational(3, 1), Time::from_rational(4, 1), "shown"));
    EXPECT_EQ(write_srt_text(file), "1\n00:00:03,000 --> 00:00:04,000\nshown");
    EXPECT_EQ(vtt::write_vtt_text(file), "WEBVTT\n\n00:00:03.000 --> 00:00:04.000\nshown\n");
    EXPECT_EQ(write_sbv_text(file), "0:00:03.000,0:00:04.000\nshown");
    EXPECT_NE(ass::write_ass_text(file).find("Comment: 0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,note"),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::caption::io
