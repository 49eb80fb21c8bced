// The ASS reader: one script exercising every section into caption file
// JSON with its warnings, the timecodes and scripts that fail, column
// formats, style resolution, and real scripts from Aegisub, pysubs2 and
// ffmpeg with aeidon as a second reader.

#include "caption/ass/parse.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "src/caption/ass/ass_test_data.hpp"
#include "src/caption/caption_test_support.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::caption::ass {
namespace {

using testing::file_json;
using types::caption::CaptionFile;

std::string message_of(const Result<CaptionFile>& r) { return r ? "read" : r.error().to_string(); }

TEST(AssReader, EverySectionIntoTheCaptionFile) {
    const auto file = parse_ass_text(
        "Script",
        "\xEF\xBB\xBF[Script Info]\n"
        "; comment\n"
        "Title: A: colon\n"
        "ScriptType: v4.00+\n"
        "Script   Type: v4.00\n"
        "PlayResX:640\n"
        "Custom Key: 1\n"
        "WrapStyle\n"
        "\n"
        "[Aegisub Project Garbage]\r\n"
        "Video File: ?video\r\n"
        "Active Line: 3\r\n"
        "\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
        "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
        "MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,2,2,10,10,10,1\n"
        "\xEF\xBB\xBFStyle: Sign,Times,x,red,&hffffff&,#80112233,,1,-1,true,yes,100.0,,2.5,0,3,1e2,inf,+7,0015,-5,x,0\n"
        "\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Actor, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 2,0:00:01.50,0:00:03.50,Sign,Bob,0,0015,x,Scroll up;5, {\\pos(10,20)}Hello, world\\N \n"
        "Comment: +2,1:02:03.04,0:00:01,,,,,,,note\n"
        "Dialogue: x,0:00:05.00,0:00:06.00,Ghost,,,,,,ghost\n"
        "Picture: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,pic.png\n"
        "[Custom]\n"
        "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,in custom\n"
        "\n"
        "[Fonts]\n"
        "fontname: a.ttf\n"
        "M9&AB\n"
        ";comment in data\n"
        " M9&CD \n");
    ASSERT_TRUE(file) << message_of(file);
    const auto anchor = R"("anchor": {"kind": "absolute"})";
    EXPECT_EQ(file_json(*file), nlohmann::json::parse(std::string(R"({
        "id": "#1", "name": "Script",
        "layers": [
            {"id": "#2", "name": "Layer 0", "z_index": 0, "visible": true, "locked": false, "cues": [
                {"id": "#3", "start": {"num": 5, "den": 1}, "end": {"num": 6, "den": 1}, "text": "ghost",
                 "style_id": "#4", "is_dialogue": true, )") + anchor + R"(}],
             "default_style_id": "#4"},
            {"id": "#5", "name": "Layer 2", "z_index": 2, "visible": true, "locked": false, "cues": [
                {"id": "#6", "start": {"num": 3, "den": 2}, "end": {"num": 7, "den": 2},
                 "text": "{\\pos(10,20)}Hello, world\\N", "style_id": "#7", "is_dialogue": true,
                 "effect": "Scroll up;5", "margin_r": 15, "name": "Bob", )" + anchor + R"(},
                {"id": "#8", "start": {"num": 93076, "den": 25}, "end": {"num": 1, "den": 1}, "text": "note",
                 "style_id": "#4", "is_dialogue": false, )" + anchor + R"(}],
             "default_style_id": "#7"}],
        "source_format": "ass", "source_encoding": "UTF-8",
        "styles": [
            {"id": "#4", "name": "Default", "font_family": "Arial", "font_size": 20,
             "primary_color": "#FFFFFFFF", "secondary_color": "#FF0000FF", "outline_color": "#FF000000",
             "back_color": "#FF000000", "bold": false, "italic": false, "underline": false, "strikeout": false,
             "scale_x": 100.0, "scale_y": 100.0, "spacing": 0.0, "angle": 0.0, "border_style": "outline_drop_shadow",
             "outline": 2.0, "shadow": 2.0, "alignment": "bottom_center", "margin_l": 10, "margin_r": 10,
             "margin_v": 10, "encoding": 1},
            {"id": "#7", "name": "Sign", "font_family": "Times", "font_size": 48,
             "primary_color": "red", "secondary_color": "#FFFFFFFF", "outline_color": "#80112233",
             "back_color": "#80000000", "bold": true, "italic": true, "underline": false, "strikeout": false,
             "scale_x": 100.0, "scale_y": 100.0, "spacing": 2.5, "angle": 0.0, "border_style": "opaque_box",
             "outline": 100.0, "shadow": 0.0, "alignment": "top_left", "margin_l": 15, "margin_r": -5,
             "margin_v": 10, "encoding": 0}],
        "script_info": {"known": {"title": "A: colon", "scriptType": "v4.00", "playResX": "640"},
                        "other": {"Custom Key": "1"}},
        "ass_aux": {"fonts": [{"filename": "a.ttf", "uu_data": "M9&AB\n;comment in data\nM9&CD"}], "graphics": [],
                    "aegisub_garbage": {"Active Line": "3", "Video File": "?video"}, "aegisub_extradata": []},
        "import_warnings": [
            {"line": 17, "kind": "invalid_number", "detail": "Fontsize=\"x\" is not a valid size; using default 48"},
            {"line": 17, "kind": "invalid_color", "detail": "PrimaryColour=\"red\" is not a valid ASS color; preserved as-is"},
            {"line": 17, "kind": "invalid_number", "detail": "Shadow=\"inf\" is not a valid f32; using default 0"},
            {"line": 17, "kind": "invalid_number", "detail": "MarginV=\"x\" is not a valid i32; using default 10"},
            {"line": 23, "kind": "unknown_style_ref", "detail": "cue style \"Ghost\" not declared in [V4+ Styles]"},
            {"line": 25, "kind": "unknown_ass_section", "detail": "section [Custom] is not preserved on export"}]
    })"));
}

TEST(AssReader, TimecodesReadLikeTheFormatWritesThem) {
    const std::pair<std::string, double> good[] = {
        {"0:00:01.5", 1.5}, {"1:02:03.04", 3723.04}, {"0:00:01", 1}, {"0 : 00 :01.00", 1},
        {"0:90:00.00", 5400}, {"0:00:-5", -5}, {"+1:00:.5", 3600.5}, {"0:00:1e2", 100},
        // Each part signed on its own, as libass adds them up.
        {"0:-1:01.00", -59}, {"-1:00:00.00", -3600}, {"-0:00:05.00", 5},
    };
    for (const auto& [text, seconds] : good) {
        const auto r = parse_ass_time(text);
        ASSERT_TRUE(r) << text << ": " << r.error().to_string();
        EXPECT_DOUBLE_EQ(*r, seconds) << text;
    }
    const std::pair<std::string, std::string> bad[] = {
        {"00:01.00", "invalid ASS timecode: 00:01.00"},
        {"", "invalid ASS timecode: "},
        {"a:00:01.00", "invalid hours: a:00:01.00"},
        {"0:--1:01.00", "invalid minutes: 0:--1:01.00"},
        {"0:00:xx", "invalid seconds: 0:00:xx"},
        {"0:00: 01.00", "invalid seconds: 0:00: 01.00"},
        // Would put a cue at the end of time (or nowhere).
        {"0:00:inf", "invalid seconds: 0:00:inf"},
        {"0:00:NaN", "invalid seconds: 0:00:NaN"},
        {"0:00:1e400", "invalid seconds: 0:00:1e400"},
    };
    for (const auto& [text, message] : bad) {
        const auto r = parse_ass_time(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().to_string(), "Caption import failed (parse): " + message);
    }
}

TEST(AssReader, ScriptsThatFail) {
    const std::string events = "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    const std::pair<std::string, std::string> cases[] = {
        {events, "ASS file contains no Dialogue or Comment events"},
        {events + "DIALOGUE: 0,0:00:00.00,0:00:01.00,,,,,,,x\n", "ASS file contains no Dialogue or Comment events"},
        {"[Events]\nFormat:\nDialogue: 0,0:00:00.00,0:00:01.00,,,,,,,x\n",
         "ASS file contains no Dialogue or Comment events"},
    };
    for (const auto& [text, message] : cases) {
        EXPECT_EQ(message_of(parse_ass_text("x", text)), "Caption import failed (parse): " + message) << text;
    }
}

// What libass loads, the reader reads: the good events of a script with a
// bad one, a script without events, headers in any case, lone CRs.
TEST(AssReader, ScriptsLibassLoads) {
    const std::string events = "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> cues;  // texts, in the first layer
        std::vector<CaptionImportWarning> warnings;
    };
    const Case cases[] = {
        {"script info only", "[Script Info]\nTitle: x\n", {}, {}},
        {"headers in capitals", "[EVENTS]\nDialogue: 0,0:00:00.00,0:00:01.00,,,,,,,x\n", {"x"}, {}},
        {"lowered style header",
         "[v4+ styles]\nStyle: Low,Arial,20,&H00FFFFFF,&H00FFFFFF,&H0,&H0,0,0,0,0,100,100,0,0,1,2,0,8,1,1,1,1\n" + events +
             "Dialogue: 0,0:00:00.00,0:00:01.00,Low,,0,0,0,,x\n",
         {"x"}, {}},
        {"lone carriage returns", "[Events]\rDialogue: 0,0:00:00.00,0:00:01.00,,,,,,,x\r", {"x"}, {}},
        {"a bad event among good ones",
         events + "Dialogue: 0,0:00:00.00,0:00:01.00,,,,,,,ok\nDialogue: 0,00:01.00,0:00:02.00,,,,,,,x\n"
                  "Dialogue: 0,0:00:02.00,0:00:0x,,,,,,,y\nDialogue: 0,-0:00:03.00,0:00:04.00,,,,,,,signed\n",
         {"ok", "signed"},
         {{4, WarningKind::NonStandardTimecode, "event skipped: invalid ASS timecode: 00:01.00"},
          {5, WarningKind::NonStandardTimecode, "event skipped: invalid seconds: 0:00:0x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = parse_ass_text("x", c.text);
        ASSERT_TRUE(file) << message_of(file);
        ASSERT_EQ(file->layers.size(), 1u);
        std::vector<std::string> texts;
        for (const auto& cue : file->layers[0].cues) texts.push_back(cue.text);
        EXPECT_EQ(texts, c.cues);
        EXPECT_EQ(file->import_warnings, c.warnings);
    }
}

TEST(AssReader, StylesReadAsLibassReadsThem) {
    const auto file = parse_ass_text(
        "x",
        "[V4+ Styles]\nFormat: Name, Fontsize, Alignment\n"
        "Style: Frac,20.0,2\nStyle: Half,20.5,7\nStyle: Bad,big,2\nStyle: Neg,-3,2\n"
        "[V4 Styles]\nFormat: Name, Alignment\n"
        "Style: S1,1\nStyle: S2,2\nStyle: S3,3\nStyle: S5,5\nStyle: S6,6\nStyle: S7,7\n"
        "Style: S9,9\nStyle: S10,10\nStyle: S11,11\nStyle: S4,4\n"
        "[Events]\nDialogue: 0,0:00:00.00,0:00:01.00,Frac,,0,0,0,,x\n");
    ASSERT_TRUE(file) << message_of(file);
    using A = types::caption::AssAlignment;
    const std::vector<std::tuple<std::string, std::uint32_t, A>> expected{
        {"Frac", 20, A::BottomCenter}, {"Half", 21, A::TopLeft},      {"Bad", 48, A::BottomCenter},
        {"Neg", 48, A::BottomCenter},  {"S1", 48, A::BottomLeft},     {"S2", 48, A::BottomCenter},
        {"S3", 48, A::BottomRight},    {"S5", 48, A::TopLeft},        {"S6", 48, A::TopCenter},
        {"S7", 48, A::TopRight},       {"S9", 48, A::MiddleLeft},     {"S10", 48, A::MiddleCenter},
        {"S11", 48, A::MiddleRight},   {"S4", 48, A::BottomCenter},
    };
    std::vector<std::tuple<std::string, std::uint32_t, A>> got;
    for (const auto& style : *file->styles) got.emplace_back(style.name, style.font_size, style.alignment);
    EXPECT_EQ(got, expected);
    const std::vector<CaptionImportWarning> warnings{
        {5, WarningKind::InvalidNumber, "Fontsize=\"big\" is not a valid size; using default 48"},
        {6, WarningKind::InvalidNumber, "Fontsize=\"-3\" is not a valid size; using default 48"},
        {18, WarningKind::InvalidAlignment,
         "Alignment=\"4\" is not an SSA alignment 1..3, 5..7, 9..11; using BottomCenter"},
    };
    EXPECT_EQ(file->import_warnings, warnings);
}

TEST(AssReader, ColumnsByNameAndStylesAsDeclaredSoFar) {
    const auto file = parse_ass_text(
        "x",
        "Format: Start, Text\n"  // before any section: ignored
        "[V4 Styles]\n"
        "Format: Name, Primary Colour, Alignment, BorderStyle\n"
        "Style: Main, &H0000FFFF, 0, 4\n"
        "[Events]\n"
        "Format: Start, End, Text\n"
        "Dialogue: 0:00:01.00,0:00:03.50,Hi, there\n"
        "[V4 Styles]\n"
        "Style: Main, &H000000FF, 007, 3\n"
        "[Events]\n"
        "Format: Start, End, Style, Text\n"
        "Dialogue: 0:00:04.00,0:00:05.00,Main,Late\n");
    ASSERT_TRUE(file) << message_of(file);
    ASSERT_EQ(file->styles->size(), 2u);
    const auto& first = (*file->styles)[0];
    const auto& second = (*file->styles)[1];
    EXPECT_EQ(first.primary_color, "#FF00FFFF");
    EXPECT_EQ(first.alignment, types::caption::AssAlignment::BottomCenter);
    EXPECT_EQ(first.border_style, types::caption::BorderStyle::OutlineDropShadow);
    EXPECT_EQ(first.font_family, "Arial");
    EXPECT_EQ(second.alignment, types::caption::AssAlignment::TopRight) << "SSA's 7 is the top right";
    EXPECT_EQ(second.border_style, types::caption::BorderStyle::OpaqueBox);
    ASSERT_EQ(file->layers.size(), 1u);
    const auto& cues = file->layers[0].cues;
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "Hi, there");
    EXPECT_EQ(cues[0].end, types::Time::from_rational(7, 2));
    EXPECT_EQ(cues[0].style_id, first.id) << "the only Main so far";
    EXPECT_EQ(cues[1].style_id, second.id) << "the later Main replaced it";
    EXPECT_EQ(cues[0].name, std::nullopt);
    EXPECT_EQ(cues[0].margin_l, std::nullopt);
    EXPECT_EQ(file->layers[0].default_style_id, first.id) << "equal counts: the first used";
    ASSERT_EQ(file->import_warnings.size(), 1u);
    EXPECT_EQ(file->import_warnings[0].detail,
              "Alignment=\"0\" is not an SSA alignment 1..3, 5..7, 9..11; using BottomCenter");
    EXPECT_EQ(file->import_warnings[0].line, 4u);
}

TEST(AssReader, ScriptsFromOtherTools) {
    const auto aegisub = read_ass_file(kData / "subtitle_with_attached_fonts_aegisub.ass");
    ASSERT_TRUE(aegisub) << message_of(aegisub);
    EXPECT_EQ(aegisub->name, "subtitle_with_attached_fonts_aegisub");
    EXPECT_EQ(aegisub->source_encoding, "UTF-8");
    EXPECT_TRUE(aegisub->import_warnings.empty());
    ASSERT_TRUE(aegisub->ass_aux);
    ASSERT_EQ(aegisub->ass_aux->fonts.size(), 2u);
    EXPECT_EQ(aegisub->ass_aux->fonts[0].filename, "EBGaramond08-Regular_0.ttf");
    EXPECT_EQ(aegisub->ass_aux->fonts[1].filename, "EBGaramond08-Italic_0.ttf");
    EXPECT_TRUE(aegisub->ass_aux->aegisub_garbage.empty()) << "the section is there but empty";
    EXPECT_EQ(aegisub->script_info->play_resolution(), (std::pair<double, double>{384, 288})) << "PlayRes 0 is unusable";
    ASSERT_EQ(aegisub->layers.size(), 1u);
    ASSERT_EQ(aegisub->layers[0].cues.size(), 1u);
    EXPECT_EQ(aegisub->layers[0].cues[0].text, "Test subtitle.");

    // The same script saved by another writer (which lists the fonts the
    // other way round) reads into the same file.
    const auto pysubs2 = read_ass_file(kData / "subtitle_with_attached_fonts_pysubs2_ref.ass");
    ASSERT_TRUE(pysubs2) << message_of(pysubs2);
    auto a = file_json(*aegisub);
    auto b = file_json(*pysubs2);
    for (auto* j : {&a, &b}) {
        j->erase("name");
        j->erase("source_path");
        auto& fonts = (*j)["ass_aux"]["fonts"];
        std::sort(fonts.begin(), fonts.end(),
                  [](const nlohmann::json& x, const nlohmann::json& y) { return x["filename"] < y["filename"]; });
    }
    EXPECT_EQ(nlohmann::json::diff(a, b), nlohmann::json::array());
    const std::string& font = aegisub->ass_aux->fonts[0].uu_data;
    EXPECT_GT(font.size(), 100'000u);
    EXPECT_EQ(font.find('\r'), std::string::npos);

    // Fonts without events load in libass; they read here too, with one
    // empty layer and the same embedded fonts.
    const auto no_events = read_ass_file(kData / "subtitle_with_attached_fonts_no_events.ass");
    ASSERT_TRUE(no_events) << message_of(no_events);
    ASSERT_EQ(no_events->layers.size(), 1u);
    EXPECT_TRUE(no_events->layers[0].cues.empty());
    ASSERT_TRUE(no_events->ass_aux);
    EXPECT_EQ(no_events->ass_aux->fonts, aegisub->ass_aux->fonts);

    // aeidon as a second reader of the same events.
    const auto aeidon = test::shell_output(
        "/usr/bin/python3 -c \"import aeidon,sys\np=aeidon.Project()\np.open_main(sys.argv[1],'utf_8_sig')\n"
        "for s in p.subtitles: print(repr(s.main_text), s.start_seconds, s.end_seconds)\" " +
        test::shell_quote((kData / "subtitle_with_attached_fonts_aegisub.ass").string()));
    ASSERT_TRUE(aeidon);
    EXPECT_EQ(*aeidon, "'Test subtitle.' 0.0 5.0\n");
}

TEST(AssReader, ReadsWhatFfmpegWritesInAnyEncoding) {
    test::ScratchDir dir("ass-reader");
    const auto at = [&](const char* name) { return dir.path() / name; };
    testing::write_file(at("in.srt"),
                        "1\n00:00:01,000 --> 00:00:02,500\n<i>Привет</i>\nэто субтитры для проверки кодировки.\n\n"
                        "2\n00:00:03,000 --> 01:00:04,000\nПока, друзья! Всего хорошего и до встречи.\n");
    ASSERT_TRUE(test::shell_output("ffmpeg -nostdin -v error -y -i " + test::shell_quote(at("in.srt").string()) + " " +
                                   test::shell_quote(at("utf8.ass").string()) + " && iconv -f UTF-8 -t WINDOWS-1251 " +
                                   test::shell_quote(at("utf8.ass").string()) + " > " +
                                   test::shell_quote(at("cp1251.ass").string())));
    const auto utf8 = read_ass_file(at("utf8.ass"));
    const auto cp1251 = read_ass_file(at("cp1251.ass"));
    ASSERT_TRUE(utf8) << message_of(utf8);
    ASSERT_TRUE(cp1251) << message_of(cp1251);
    EXPECT_EQ(cp1251->source_encoding, "windows-1251");
    EXPECT_TRUE(cp1251->import_warnings.empty()) << "no encoding warning on this road";
    ASSERT_EQ(utf8->layers[0].cues.size(), 2u);
    EXPECT_EQ(utf8->layers[0].cues[0].text, "{\\i1}Привет{\\i0}\\Nэто субтитры для проверки кодировки.");
    EXPECT_EQ(utf8->layers[0].cues[1].end, types::Time::from_rational(3604, 1));
    EXPECT_EQ(utf8->script_info->play_resolution(), (std::pair<double, double>{384, 288}));
    auto a = file_json(*utf8);
    auto b = file_json(*cp1251);
    for (auto* j : {&a, &b}) {
        j->erase("name");
        j->erase("source_path");
        j->erase("source_encoding");
    }
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tavik::caption::ass
