// The styling, motion and pin records against the reference table (every
// family of reading error with its exact text and position, from text, from
// value trees and from buffered content), then what the table cannot show
// for the styling records: the key order of a value tree, equality as
// numbers compare, the debug text, and round trips of generated records.

#include <cmath>

#include "src/types/clip/text_records_fixture.hpp"

namespace tavik::types::clip::testing {
namespace {

using types::testing::check_table;
using types::testing::outcomes_of;

TEST(TextRecords, MatchReferenceTable) {
    EXPECT_GT(check_table("text_cases.jsonl",
                          {
                              {"TextStroke", outcomes_of<TextStroke>()},
                              {"TextShadow", outcomes_of<TextShadow>()},
                              {"TextBackground", outcomes_of<TextBackground>()},
                              {"TextStyle", outcomes_of<TextStyle>()},
                              {"StrokeList", outcomes_of<std::vector<TextStroke>>()},
                              {"TextMotionStep", outcomes_of<TextMotionStep>()},
                              {"TextMotion", outcomes_of<TextMotion>()},
                              {"ResponsivePinReference", outcomes_of<ResponsivePinReference>()},
                              {"ResponsivePin", outcomes_of<ResponsivePin>()},
                              {"PinList", outcomes_of<std::vector<ResponsivePin>>()},
                              {"Probe", outcomes_of<Probe>()},
                          }),
              100u);
}

TextStroke stroke(std::string color, double width, StrokePosition p = StrokePosition::Center) {
    return TextStroke{std::move(color), width, p};
}

TextStyle sample_style() {
    TextStyle s;
    s.id = *utils::Uuid::parse("3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e");
    s.name = "Lower third";
    s.font_family = "Inter";
    s.font_size = 48;
    s.font_color = "#ffffff";
    s.bold = true;
    s.text_align = TextAlign::Right;
    s.stroke = stroke("#000", 2);
    return s;
}

// A style is only ever written through a value tree: its keys come out
// sorted and its absent decorations are present as null.
TEST(TextStyle, ValueTreeSortsKeysAndKeepsNulls) {
    const auto tree = json::to_value(sample_style());
    ASSERT_TRUE(tree);
    EXPECT_EQ(json::to_canonical_json(*tree).value(),
              R"({"background":null,"bold":true,"font_color":"#ffffff","font_family":"Inter",)"
              R"("font_size":48,"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","italic":false,)"
              R"("name":"Lower third","shadow":null,)"
              R"("stroke":{"color":"#000","position":"center","width":2.0},"text_align":"right"})");
}

TEST(TextStyling, EqualityComparesNumbersAsNumbers) {
    EXPECT_EQ(stroke("#fff", 0.0), stroke("#fff", -0.0));
    EXPECT_NE(stroke("#fff", std::nan("")), stroke("#fff", std::nan("")));
    EXPECT_NE(stroke("#fff", 1), stroke("#FFF", 1));  // colours are texts, never parsed
    EXPECT_NE(stroke("#fff", 1), stroke("#fff", 1, StrokePosition::Outer));
    EXPECT_EQ((TextBackground{"#000", 4, 0.0}), (TextBackground{"#000", 4, -0.0}));
    EXPECT_NE((TextShadow{"#000", 1, 2, 3}), (TextShadow{"#000", 2, 1, 3}));

    const std::vector<TextStroke> a{stroke("#000", 4), stroke("#fff", 1)};
    const std::vector<TextStroke> b{stroke("#fff", 1), stroke("#000", 4)};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (std::vector<TextStroke>{stroke("#000", 4), stroke("#fff", 1)}));
}

// A radius of zero is left out in every writer, whichever sign it has, and
// reads back as zero; any other value is written.
TEST(TextBackground, ZeroRadiusIsLeftOutInEveryForm) {
    for (const double zero : {0.0, -0.0}) {
        const TextBackground b{"#000", 8, zero};
        EXPECT_EQ(json::to_text(b).value(), R"({"color":"#000","padding":8.0})");
        EXPECT_EQ(json::to_pretty_text(b).value(),
                  "{\n  \"color\": \"#000\",\n  \"padding\": 8.0\n}");
        EXPECT_FALSE(json::to_value(b).value().contains("corner_radius"));
    }
    EXPECT_EQ(json::to_text(TextBackground{"#000", 8, 1e-300}).value(),
              R"({"color":"#000","padding":8.0,"corner_radius":1e-300})");
}

TEST(TextStyling, DebugText) {
    EXPECT_EQ(to_debug_string(stroke("#fff", 2)),
              R"(TextStroke { color: "#fff", width: 2.0, position: Center })");
    EXPECT_EQ(to_debug_string(TextBackground{"a\"b", 0.5, -0.0}),
              R"(TextBackground { color: "a\"b", padding: 0.5, corner_radius: -0.0 })");
    EXPECT_EQ(to_debug_string(TextShadow{"#000", 1, -2, 3.25}),
              R"(TextShadow { color: "#000", offset_x: 1.0, offset_y: -2.0, blur: 3.25 })");
    EXPECT_EQ(to_debug_string(sample_style()),
              "TextStyle { id: 3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e, name: \"Lower third\", "
              "font_family: \"Inter\", font_size: 48, font_color: \"#ffffff\", bold: true, "
              "italic: false, text_align: Right, stroke: Some(TextStroke { color: \"#000\", "
              "width: 2.0, position: Center }), shadow: None, background: None }");
    EXPECT_EQ(debug_name(StrokePosition::Inner), "Inner");
    EXPECT_EQ(debug_name(TextAlign::Left), "Left");
}

TEST(TextStyling, GeneratedRecordsRoundTrip) {
    Gen g(20261217);
    // A style has no equality of its own: compare what it writes.
    const auto style_round_trips = [](const TextStyle& style) {
        const std::string compact = json::to_text(style).value();
        for (const json::Result<TextStyle>& back :
             {json::from_text<TextStyle>(compact),
              json::from_text<TextStyle>(json::to_pretty_text(style).value()),
              json::from_value<TextStyle>(json::to_value(style).value())}) {
            ASSERT_TRUE(back) << back.error().to_string();
            EXPECT_EQ(json::to_text(*back).value(), compact);
        }
    };
    for (int i = 0; i < 200; ++i) {
        expect_round_trip(make_stroke(g));
        expect_round_trip(make_shadow(g));
        expect_round_trip(make_background(g));
        expect_round_trip(make_strokes(g));
        style_round_trips(make_style(g));
    }
}

}  // namespace
}  // namespace tavik::types::clip::testing
