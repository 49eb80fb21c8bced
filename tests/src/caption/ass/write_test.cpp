// The ASS writer and the export check: the exact script of an editor-made
// file, the value forms, section order, margins in both units, an
// import-export round trip, and libass and ffmpeg reading what we write.

#include "caption/ass/write.hpp"

#include <ass/ass.h>

#include <gtest/gtest.h>

#include "caption/ass/parse.hpp"
#include "src/caption/ass/ass_test_data.hpp"
#include "src/caption/caption_test_support.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::caption::ass {
namespace {

using types::Time;
using types::caption::AssAlignment;
using types::caption::AssScriptInfoKey;
using types::caption::BorderStyle;
using types::caption::CaptionCue;
using types::caption::CaptionFile;
using types::caption::CaptionFormat;
using types::caption::CaptionLayer;
using types::caption::CaptionStyle;

constexpr std::string_view kStyleFormat =
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n";
constexpr std::string_view kEventFormat =
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

Time t(std::int64_t n, std::uint32_t d = 1) { return Time::from_rational(n, d); }

CaptionFile one_cue_file(std::string text = "Hi") {
    CaptionFile file = CaptionFile::create("x");
    file.layers[0].cues.push_back(CaptionCue::create(t(1), t(5, 2), std::move(text)));
    return file;
}

// The lines from "[Events]" on, without the Format line.
std::string events_of(const std::string& script) {
    const std::size_t at = script.find(kEventFormat);
    return at == std::string::npos ? "(no events)" : script.substr(at + kEventFormat.size());
}

TEST(AssWriter, EditorMadeFileIsAComplete4PlusScript) {
    CaptionFile file = one_cue_file();
    const std::string head = "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n" + std::string(kStyleFormat);
    const std::string tail = "\n[Events]\n" + std::string(kEventFormat) +
                             "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0000,0000,0000,,Hi\n";
    // Percent margins: the built-in 10 % of 384 and 288.
    EXPECT_EQ(write_ass_text(file),
              head + "Style: Default,Arial,48,&H00FFFFFF,&H00FFFFFF,&H00000000,&H7F000000,0,0,0,0,100,100,0,0,1,2,0,2,"
                     "38,38,29,1\n" + tail);
    file.source_format = CaptionFormat::Ass;
    EXPECT_EQ(write_ass_text(file),
              head + "Style: Default,Arial,48,&H00FFFFFF,&H00FFFFFF,&H00000000,&H7F000000,0,0,0,0,100,100,0,0,1,2,0,2,"
                     "10,10,10,1\n" + tail);
}

TEST(AssWriter, ValueFormsAndOrder) {
    CaptionFile file = CaptionFile::create("x");
    CaptionStyle main = types::caption::default_caption("Main");
    main.font_family = "DejaVu Sans";
    main.primary_color = "#FF0000FF";
    main.secondary_color = "#00FFFFFF";
    main.outline_color = "red";
    main.back_color = "&h80ff&";
    main.bold = true;
    main.border_style = BorderStyle::OpaqueBox;
    main.alignment = AssAlignment::TopLeft;
    main.scale_x = 100.5F;
    main.spacing = -0.0F;
    main.angle = 0.1F;
    main.outline = 1e20F;
    main.margin_l = 5;
    main.margin_r = 58;
    main.margin_v = 5;
    file.styles = std::vector{main};
    file.script_info = types::caption::AssScriptInfo{
        {{AssScriptInfoKey::PlayResY, "1080"}, {AssScriptInfoKey::Title, "T"}, {AssScriptInfoKey::PlayResX, "1920"}},
        {{"alpha", "a"}, {"Zeta", "z"}}};

    CaptionLayer upper = CaptionLayer::create("upper");
    upper.z_index = 1;
    upper.visible = false;  // written all the same
    upper.cues = {CaptionCue::create(t(1), t(2), "upper"), CaptionCue::create(t(-1), t(360000), "first")};
    CaptionLayer lower = CaptionLayer::create("lower");
    lower.cues = {CaptionCue::create(t(1), t(2), "lower"), CaptionCue::create(t(5, 1000), t(4, 1000), "one\ntwo\r\\N")};
    lower.cues[0].style_id = main.id;
    lower.cues[0].name = "Bob, Jr";
    lower.cues[0].effect = "Banner;5";
    lower.cues[0].margin_v = 5;
    lower.cues[0].margin_r = -5;
    lower.cues[1].style_id = utils::Uuid::v4();
    lower.cues[1].is_dialogue = false;
    file.layers = {upper, lower};

    const std::string script = write_ass_text(file);
    EXPECT_TRUE(script.starts_with("[Script Info]\nTitle: T\nPlayResX: 1920\nPlayResY: 1080\nZeta: z\nalpha: a\n\n"
                                   "[V4+ Styles]\n"))
        << script;
    // 1920 × 5 % = 96, 1920 × 58 % = 1113.6, 1080 × 5 % = 54.
    EXPECT_NE(script.find("\nStyle: Main,DejaVu Sans,48,&H000000FF,&HFFFFFFFF,red,&H000080FF,-1,0,0,0,100.5,100,-0,"
                          "0.1,3,100000002004087734272,0,7,96,1114,54,1\n"),
              std::string::npos)
        << script;
    EXPECT_EQ(events_of(script),
              "Dialogue: 1,0:00:00.00,100:00:00.00,Default,,0000,0000,0000,,first\n"
              "Comment: 0,0:00:00.01,0:00:00.00,Default,,0000,0000,0000,,one\\Ntwo\\N\\N\n"
              "Dialogue: 0,0:00:01.00,0:00:02.00,Main,Bob; Jr,0000,-096,0054,Banner;5,lower\n"
              "Dialogue: 1,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,upper\n");
}

TEST(AssWriter, MarginsRoundAfterDividingFirst) {
    CaptionFile file = one_cue_file();
    file.script_info = types::caption::AssScriptInfo{{{AssScriptInfoKey::PlayResX, "25"}}, {}};
    file.layers[0].cues[0].margin_l = 58;
    file.layers[0].cues[0].margin_r = 2'000'000'000;
    EXPECT_EQ(events_of(write_ass_text(file)),
              "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0014,500000000,0000,,Hi\n");
    file.source_format = CaptionFormat::Ass;
    file.layers[0].cues[0].margin_l = -5;
    file.layers[0].cues[0].margin_r = 12345;
    EXPECT_EQ(events_of(write_ass_text(file)),
              "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,-005,12345,0000,,Hi\n");
}

TEST(AssWriter, AuxiliarySectionsGoWhereTheyBelong) {
    CaptionFile file = one_cue_file();
    file.styles = std::vector<CaptionStyle>{};
    file.script_info = types::caption::AssScriptInfo{};
    file.ass_aux = types::caption::AssAuxSections{
        {{"a.ttf", "M9&A\nM9&B"}, {"empty.ttf", ""}}, {{"logo.png", "M9&C\n"}}, {{"b", "2"}, {"A", "1"}}, {"x", "y"}};
    EXPECT_EQ(write_ass_text(file),
              "[Script Info]\n\n[Aegisub Project Garbage]\nA: 1\nb: 2\n\n[V4+ Styles]\n" + std::string(kStyleFormat) +
                  "\n[Events]\n" + std::string(kEventFormat) +
                  "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0000,0000,0000,,Hi\n"
                  "\n[Fonts]\nfontname: a.ttf\nM9&A\nM9&B\nfontname: empty.ttf\n\n"
                  "\n[Graphics]\nfilename: logo.png\nM9&C\n"
                  "\n[Aegisub Extradata]\nx\ny\n");
    file.ass_aux = types::caption::AssAuxSections{};
    EXPECT_TRUE(write_ass_text(file).ends_with("Hi\n"));
}

TEST(AssExportCheck, ReportsWhatOtherProgramsMayTripOver) {
    CaptionFile file = one_cue_file();
    EXPECT_TRUE(validate_for_export(file).empty());
    CaptionStyle main = types::caption::default_caption("Main");
    main.font_family = "ヒラギノ角ゴ";
    file.styles = std::vector{main};
    CaptionCue& cue = file.layers[0].cues[0];
    cue.style_id = utils::Uuid::v4();
    cue.start = t(2);
    cue.end = t(1);
    const std::string id = cue.id.to_string();
    CaptionCue fine = CaptionCue::create(t(1), t(1), "equal times pass");
    fine.style_id = main.id;
    file.layers[0].cues.push_back(fine);
    const auto warnings = validate_for_export(file);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], (CaptionImportWarning{std::nullopt, WarningKind::UnknownStyleRef,
                                                 "cue " + id + " references a style id that is not in the file"}));
    EXPECT_EQ(warnings[1], (CaptionImportWarning{std::nullopt, WarningKind::NegativeOrInvertedDuration,
                                                 "cue " + id + " has end < start"}));
    EXPECT_EQ(warnings[2],
              (CaptionImportWarning{std::nullopt, WarningKind::NonAsciiFontName,
                                    "style \"Main\" font \"ヒラギノ角ゴ\" is not ASCII; libass tolerates it but some "
                                    "renderers may not"}));
    // Without a style table every styled cue is reported.
    file.styles.reset();
    EXPECT_EQ(validate_for_export(file).size(), 3u);
}

TEST(AssWriter, ImportThenExportKeepsTheScript) {
    const auto source = read_ass_file(kData / "subtitle_with_attached_fonts_aegisub.ass");
    ASSERT_TRUE(source) << source.error().to_string();
    const std::string written = write_ass_text(*source);
    // The fonts stand after the events now, the garbage section is gone
    // (it was empty), the script info keeps its entries in key order.
    EXPECT_TRUE(written.starts_with("[Script Info]\nTitle: pysubs2 test file\nScriptType: v4.00+\nPlayResX: 0\n"
                                    "PlayResY: 0\nWrapStyle: 0\nScaledBorderAndShadow: yes\nYCbCr Matrix: None\n\n"
                                    "[V4+ Styles]\n"));
    EXPECT_NE(written.find("Dialogue: 0,0:00:00.00,0:00:05.00,Default,,0000,0000,0000,,Test subtitle.\n\n[Fonts]\n"
                           "fontname: EBGaramond08-Regular_0.ttf\n"),
              std::string::npos);
    const auto again = parse_ass_text("x", written);
    ASSERT_TRUE(again) << again.error().to_string();
    auto a = testing::file_json(*source);
    auto b = testing::file_json(*again);
    for (auto* j : {&a, &b}) {
        for (const char* key : {"name", "source_path", "source_encoding"}) j->erase(key);
    }
    EXPECT_EQ(nlohmann::json::diff(a, b), nlohmann::json::array());
    EXPECT_EQ(write_ass_text(*again), written);
}

// libass, as players load a script: what it makes of ours.
class Libass : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = ass_library_init();
        ass_set_message_cb(library_, [](int, const char*, va_list, void*) {}, nullptr);
    }
    void TearDown() override {
        if (track_ != nullptr) ass_free_track(track_);
        ass_library_done(library_);
    }
    ASS_Track* read(std::string text) {
        track_ = ass_read_memory(library_, text.data(), text.size(), nullptr);
        return track_;
    }

    ASS_Library* library_ = nullptr;
    ASS_Track* track_ = nullptr;
};

TEST_F(Libass, ReadsOurStylesEventsAndScriptInfo) {
    const auto file = parse_ass_text(
        "x",
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\nWrapStyle: 2\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, BackColour, Bold, Italic, "
        "ScaleX, BorderStyle, Outline, Alignment, MarginL, MarginR, MarginV\n"
        "Style: Default,Arial,48,&H00FFFFFF,&H000000FF,&H7F000000,0,0,100,1,2,2,10,10,10\n"
        "Style: Sign,DejaVu Sans,36,&H4000FFFF,&HFFFFFFFF,&H00000000,1,-1,100.5,3,1.5,7,20,30,40\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 1,0:00:03.00,1:00:04.00,Sign,Bob,10,-5,54,Banner;5,{\\pos(10,20)}one\\Ntwo\n"
        "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,not shown\n"
        "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hi\n");
    ASSERT_TRUE(file) << file.error().to_string();
    const ASS_Track* track = read(write_ass_text(*file));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->PlayResX, 1280);
    EXPECT_EQ(track->PlayResY, 720);
    EXPECT_EQ(track->WrapStyle, 2);
    ASSERT_EQ(track->n_styles, 3) << "libass puts its own default first";
    const ASS_Style& sign = track->styles[2];
    EXPECT_STREQ(sign.Name, "Sign");
    EXPECT_STREQ(sign.FontName, "DejaVu Sans");
    EXPECT_EQ(sign.FontSize, 36);
    EXPECT_EQ(sign.PrimaryColour, 0xFFFF0040U) << "RGBA with transparency last";
    EXPECT_EQ(sign.SecondaryColour, 0xFFFFFFFFU);
    EXPECT_EQ(sign.BackColour, 0x00000000U);
    EXPECT_EQ(sign.Bold, 1);
    EXPECT_EQ(sign.Italic, 1);
    EXPECT_DOUBLE_EQ(sign.ScaleX, 1.005);
    EXPECT_EQ(sign.BorderStyle, 3);
    EXPECT_DOUBLE_EQ(sign.Outline, 1.5);
    EXPECT_EQ(sign.Alignment, VALIGN_TOP | HALIGN_LEFT);
    EXPECT_EQ(std::make_tuple(sign.MarginL, sign.MarginR, sign.MarginV), std::make_tuple(20, 30, 40));
    EXPECT_EQ(track->styles[1].BackColour, 0x0000007FU);
    ASSERT_EQ(track->n_events, 2) << "comments are not events to a player";
    const ASS_Event& hi = track->events[0];
    EXPECT_EQ(std::tie(hi.Start, hi.Duration, hi.Layer, hi.Style), std::make_tuple(1000LL, 1500LL, 0, 1));
    EXPECT_STREQ(hi.Text, "Hi");
    const ASS_Event& sign_event = track->events[1];
    EXPECT_EQ(std::tie(sign_event.Start, sign_event.Duration, sign_event.Layer, sign_event.Style),
              std::make_tuple(3000LL, 3601000LL, 1, 2));
    EXPECT_STREQ(sign_event.Name, "Bob");
    EXPECT_STREQ(sign_event.Effect, "Banner;5");
    EXPECT_STREQ(sign_event.Text, "{\\pos(10,20)}one\\Ntwo");
    EXPECT_EQ(std::make_tuple(sign_event.MarginL, sign_event.MarginR, sign_event.MarginV), std::make_tuple(10, -5, 54));
}

TEST(AssWriter, FfmpegReadsOurScript) {
    test::ScratchDir dir("ass-writer");
    CaptionFile file = one_cue_file("Hi");
    file.layers[0].cues.push_back(CaptionCue::create(t(3004, 1000), t(3604), "one\ntwo"));
    const auto path = dir.path() / "ours.ass";
    testing::write_file(path, write_ass_text(file));
    EXPECT_TRUE(testing::ffmpeg_reads_cleanly(path));
    EXPECT_EQ(testing::ffprobe_packet_times(path), (std::vector<std::string>{"1.000 2.500", "3.000 3604.000"}));
}

}  // namespace
}  // namespace tavik::caption::ass
