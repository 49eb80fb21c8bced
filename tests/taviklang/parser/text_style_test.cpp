// What the print of a style does not show: which fields a line left absent,
// and which flavour a key belongs to.
#include "taviklang/parser/text_style.hpp"

#include <gtest/gtest.h>

#include "taviklang/parser/blocks.hpp"

namespace taviklang::parser {
namespace {

using namespace taviklang::ast;

TEST(TextStyleReader, TitleKeysFillOnlyWhatTheySay) {
    auto file = parse(R"(track V { text {
        bold: yes
        size: 4
        font_size: 9
        outline_color: "#111"
        extra_stroke: "#fff"
        extra_stroke: ["#000", thick, INNER]
        motion_in: [Typewriter, CHAR, 1.5]
        motion_out: fade
        motion_out: swirl
    } })");
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    const TextStyle& style = std::get<TextNode>(file->tracks[0].items[0].item).style;
    EXPECT_EQ(style.bold, std::optional<bool>(false));
    EXPECT_EQ(style.size, 4.0);
    EXPECT_FALSE(style.stroke.has_value());  // a caption key in a title
    ASSERT_EQ(style.extra_strokes.size(), 2u);
    EXPECT_EQ(style.extra_strokes[0], (TextStroke{"#fff", std::nullopt, std::nullopt}));
    EXPECT_EQ(style.extra_strokes[1], (TextStroke{"#000", std::nullopt, StrokePosition::Inner}));
    EXPECT_EQ(style.motion.motion_in, (TextMotionStep{TextMotionEffect::Typewriter, TextMotionUnit::Char, 1.5}));
    EXPECT_FALSE(style.motion.motion_out.has_value());  // an unknown effect clears an earlier step
}

TEST(TextStyleReader, CaptionFlatKeysCreateTheirRecordFieldByField) {
    auto file = parse(R"(caption { shadow_x: 2 outline_position: OUTER size: 40 color: "#f00" bold: yes }
caption { shadow_x: 2 shadow_y: wide })");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().to_string(), "Parse error: Invalid number: wide");

    file = parse(R"(caption { shadow_x: 2 outline_position: OUTER size: 40 color: "#f00" bold: yes })");
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    const TextStyle& style = file->captions[0].style;
    EXPECT_EQ(style.shadow, (TextShadow{std::nullopt, 2.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(style.stroke, (TextStroke{std::nullopt, std::nullopt, StrokePosition::Outer}));
    EXPECT_FALSE(style.size.has_value());  // title keys in a caption
    EXPECT_FALSE(style.color.has_value());
    EXPECT_EQ(style.bold, std::optional<bool>(false));
}

}  // namespace
}  // namespace taviklang::parser
