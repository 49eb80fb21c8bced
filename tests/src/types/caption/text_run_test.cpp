#include "types/caption/text_run.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../hash_check.hpp"
#include "utils/json/hashing.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::caption {
namespace {

CaptionTextRun plain_run() {
    return CaptionTextRun{
        .start_utf16 = 3,
        .length_utf16 = 2,
        .font_family = "Arial",
        .font_size = 48,
        .font_color = "#FFFFFF",
    };
}

constexpr std::string_view kPlainText =
    R"({"start_utf16":3,"length_utf16":2,"font_family":"Arial","font_size":48.0,)"
    R"("font_color":"#FFFFFF","bold":false,"italic":false,"underline":false,"strikeout":false,)"
    R"("letter_spacing":0.0})";

CaptionTextRun full_run() {
    CaptionTextRun r = plain_run();
    r.bold = true;
    r.letter_spacing = 0.1F;
    r.scale_x = 100;
    r.scale_y = 1.0F / 3.0F;
    r.angle = -0.0F;
    r.rotation_x = 30;
    r.rotation_y = 2.5e-7F;
    r.perspective_play_res_y = 1080;
    r.shear_x = 0.5;
    r.shear_y = -1e20F;
    r.outline_color = "#000000";
    r.outline_width_x = 1;
    r.outline_width_y = 2;
    r.blur_radius = 0.75;
    r.edge_blur_passes = 255;
    r.shadow_color = "#00000080";
    r.shadow_offset_x = 3;
    r.shadow_offset_y = 4;
    r.karaoke = CaptionKaraoke{CaptionKaraokeMode::Sweep, 0.25, 1, 6, "#FF0000"};
    r.ass_drawing = CaptionAssDrawing{2147483647, -3, 1920, 1080, "m 0 0 l 10 0 10 \"10\""};
    return r;
}

constexpr std::string_view kFullText =
    R"({"start_utf16":3,"length_utf16":2,"font_family":"Arial","font_size":48.0,)"
    R"("font_color":"#FFFFFF","bold":true,"italic":false,"underline":false,"strikeout":false,)"
    R"("letter_spacing":0.1,"scale_x":100.0,"scale_y":0.33333334,"angle":-0.0,"rotation_x":30.0,)"
    R"("rotation_y":2.5e-7,"perspective_play_res_y":1080.0,"shear_x":0.5,"shear_y":-1e+20,)"
    R"("outline_color":"#000000","outline_width_x":1.0,"outline_width_y":2.0,"blur_radius":0.75,)"
    R"("edge_blur_passes":255,"shadow_color":"#00000080","shadow_offset_x":3.0,)"
    R"("shadow_offset_y":4.0,"karaoke":{"mode":"sweep","progress":0.25,"word_start_utf16":1,)"
    R"("word_length_utf16":6,"secondary_color":"#FF0000"},"ass_drawing":{"scale":2147483647,)"
    R"("baseline_offset":-3,"play_res_x":1920.0,"play_res_y":1080.0,)"
    R"("drawing":"m 0 0 l 10 0 10 \"10\""}})";

TEST(CaptionTextRun, CompactFormIsByteExact) {
    EXPECT_EQ(*json::to_text(plain_run()), kPlainText);
    EXPECT_EQ(*json::to_text(full_run()), kFullText);
    EXPECT_EQ(json::from_text<CaptionTextRun>(kPlainText), plain_run());
    EXPECT_EQ(json::from_text<CaptionTextRun>(kFullText), full_run());
}

TEST(CaptionTextRun, AllFourFormsCarryTheSameContent) {
    const std::vector<CaptionTextRun> runs{plain_run(), full_run()};
    const std::string compact = *json::to_text(runs);

    const auto pretty = json::to_pretty_text(runs);
    ASSERT_TRUE(pretty);
    EXPECT_NE(*pretty, compact);
    EXPECT_EQ(json::from_text<std::vector<CaptionTextRun>>(*pretty), runs);

    const auto tree = json::to_value(runs);
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::from_value<std::vector<CaptionTextRun>>(*tree), runs);
    // The tree holds each single-precision value widened, so it is compared
    // by what it reads back as, not by its numbers' double spelling.
    EXPECT_EQ(tree->at(1).size(), 28U);  // every key but outline_width

    // The hashed bytes are the compact text, as an outside BLAKE3 sees them.
    EXPECT_EQ(testing::hash_hex(runs), testing::b3sum_of(compact));
}

std::string read_outcome(std::string_view text) {
    const auto r = json::from_text<CaptionTextRun>(text);
    return r ? *json::to_text(*r) : "error: " + r.error().to_string();
}

std::string plain_with(std::string_view extra) {
    std::string text(kPlainText);
    text.insert(text.size() - 1, extra);
    return text;
}

TEST(CaptionTextRun, ReadingRules) {
    struct Case {
        std::string input;
        std::string outcome;  // the compact text read back, or an error's start
    };
    const std::string plain(kPlainText);
    const std::string karaoke_head =
        R"(,"karaoke":{"mode":"step","progress":1,"word_start_utf16":0,"word_length_utf16":1)";
    const Case cases[] = {
        // Null optional values read as absent and are not written back.
        {plain_with(R"(,"scale_x":null,"karaoke":null,"outline_color":null)"), plain},
        // Keys may come in any order; unknown keys are skipped.
        {R"({"letter_spacing":0,"strikeout":false,"underline":false,"italic":false,"bold":false,)"
         R"("font_color":"#FFFFFF","font_size":48,"font_family":"Arial","length_utf16":2,)"
         R"("start_utf16":3,"glow":{"a":[1,2]}})",
         plain},
        {plain_with(R"(,"edge_blur_passes":0)"), plain_with(R"(,"edge_blur_passes":0)")},
        {plain_with(karaoke_head + R"(,"secondary_color":"#FF0000"})"),
         plain_with(R"(,"karaoke":{"mode":"step","progress":1.0,"word_start_utf16":0,)"
                    R"("word_length_utf16":1,"secondary_color":"#FF0000"})")},
        {R"({"start_utf16":3,"length_utf16":2,"font_family":"Arial","font_size":48.0,)"
         R"("font_color":"#FFFFFF","bold":false,"italic":false,"underline":false,"strikeout":false})",
         "error: missing field `letter_spacing`"},
        {plain_with(R"(,"edge_blur_passes":256)"), "error: invalid value: integer `256`"},
        {plain_with(R"(,"start_utf16":1)"), "error: duplicate field `start_utf16`"},
        {R"({"start_utf16":-1)" + plain.substr(plain.find(',')),
         "error: invalid value: integer `-1`"},
        {R"({"start_utf16":5.0)" + plain.substr(plain.find(',')),
         "error: invalid type: floating point `5`, expected u32"},
        {R"({"start_utf16":4294967296)" + plain.substr(plain.find(',')),
         "error: invalid value: integer"},
        {plain_with(karaoke_head + "}"), "error: missing field `secondary_color`"},
        {plain_with(R"(,"karaoke":{"mode":"Step","progress":1,"word_start_utf16":0,)"
                    R"("word_length_utf16":1,"secondary_color":"#FF0000"})"),
         "error: unknown variant `Step`, expected one of `step`, `sweep`, `outline`"},
        {plain_with(R"(,"ass_drawing":{"scale":1,"baseline_offset":2147483648,"play_res_x":1,)"
                    R"("play_res_y":1,"drawing":""})"),
         "error: invalid value: integer `2147483648`"},
        {plain_with(R"(,"bold":1)"), "error: duplicate field `bold`"},
        {R"({"start_utf16":3,"length_utf16":2,"font_family":"Arial","font_size":48,)"
         R"("font_color":"#FFFFFF","bold":1,"italic":false,"underline":false,"strikeout":false,)"
         R"("letter_spacing":0})",
         "error: invalid type: integer `1`, expected a boolean"},
        {plain_with(R"(,"shadow_color":5)"), "error: invalid type: integer `5`, expected a string"},
        {"null", "error: invalid type: null, expected struct CaptionTextRun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string got = read_outcome(c.input);
        EXPECT_EQ(got.substr(0, c.outcome.size()), c.outcome) << got;
    }
}

TEST(CaptionTextRun, ArrayFormTakesLeadingValues) {
    const auto run = json::from_text<CaptionTextRun>(
        R"([3,2,"Arial",48,"#FFFFFF",false,false,false,false,0,150])");
    ASSERT_TRUE(run);
    CaptionTextRun expected = plain_run();
    expected.scale_x = 150;
    EXPECT_EQ(*run, expected);
    EXPECT_FALSE(
        json::from_text<CaptionTextRun>(R"([3,2,"Arial",48,"#FFFFFF",false,false,false,false])"));
}

TEST(CaptionTextRun, EqualityTellsAbsentFromDefault) {
    CaptionTextRun a = plain_run();
    CaptionTextRun b = a;
    EXPECT_EQ(a, b);
    b.scale_x = 100;
    EXPECT_NE(a, b);
    b = a;
    b.karaoke = CaptionKaraoke{CaptionKaraokeMode::Step, 0, 0, 1, "#FFFFFF"};
    a.karaoke = CaptionKaraoke{CaptionKaraokeMode::Outline, 0, 0, 1, "#FFFFFF"};
    EXPECT_NE(a, b);
    a.karaoke->mode = CaptionKaraokeMode::Step;
    EXPECT_EQ(a, b);
    // Lists compare element by element in order.
    EXPECT_NE((std::vector{plain_run(), full_run()}), (std::vector{full_run(), plain_run()}));
}

TEST(CaptionTextRun, DebugFormNamesEveryField) {
    const std::string text = to_debug_string(full_run());
    EXPECT_TRUE(text.starts_with("CaptionTextRun { start_utf16: 3, length_utf16: 2, "));
    EXPECT_NE(text.find("karaoke: Some(CaptionKaraoke { mode: Sweep, progress: 0.25,"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ass_drawing: Some(CaptionAssDrawing { scale: 2147483647,"),
              std::string::npos);
    EXPECT_NE(to_debug_string(plain_run())
                  .find("shadow_offset_y: None, karaoke: None, ass_drawing: None }"),
              std::string::npos);
}

}  // namespace
}  // namespace tavik::types::caption
