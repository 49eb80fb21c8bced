// Text items and graphics-group layers read from timeline-language text.

#include "bridge/from_ast_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "from_ast_fixture.hpp"

namespace tavik::bridge {
namespace {

using namespace types::clip;
using testing::first_item;
using testing::kTrack;
using types::DimensionValue;

ast::TextNode text_node(std::string_view body) {
    const ast::TrackItem item = first_item("track V { text { " + std::string(body) + " } }");
    if (const auto* t = std::get_if<ast::TextNode>(&item.item)) return *t;
    ADD_FAILURE() << "not a text item: " << body;
    return {};
}

TextClip text(std::string_view body) {
    auto out = text_clip_from_ast(text_node(body), kTrack);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
    return out.value_or(TextClip{});
}

template <class T>
types::AnimatableValue<T> fixed(T v) {
    return types::Static<T>{v};
}

TEST(TextClipFromAst, OnlyContent) {
    const TextClip c = text("content: \"Hello\"");
    EXPECT_EQ(c.content, "Hello");
    EXPECT_EQ(c.track_id, kTrack);
    EXPECT_EQ(c.id.version(), 4);
    EXPECT_EQ(c.font_family, "Arial");
    EXPECT_EQ(c.font_size, 48u);
    EXPECT_EQ(c.font_color, "#ffffff");
    EXPECT_EQ(c.text_align, TextAlign::Center);
    EXPECT_EQ(c.position, fixed(types::Position{DimensionValue::percent(50), DimensionValue::percent(50)}));
    EXPECT_EQ(c.scale, fixed(types::Scale{DimensionValue::percent(100), DimensionValue::percent(100)}));
    EXPECT_EQ(c.opacity, fixed(1.0));
    EXPECT_EQ(c.rotation, fixed(0.0));
    EXPECT_EQ(c.line_height, 1.0f);
    EXPECT_EQ(c.letter_spacing, 0.0f);
    EXPECT_FALSE(c.bold || c.italic || c.underline || c.strikeout);
    EXPECT_FALSE(c.font_weight || c.stroke || c.shadow || c.background || c.motion || c.group_id);
    EXPECT_FALSE(c.box_width || c.box_height);
    EXPECT_TRUE(c.extra_strokes.empty() && c.layers.empty() && c.responsive_pins.empty());
    EXPECT_EQ(c.timeline_in, (types::Time{0, 1}));
    EXPECT_EQ(c.timeline_out, (types::Time{0, 1}));
}

TEST(TextClipFromAst, SizeRule) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"size: 80", 50}, {"size: 76", 48}, {"size: 0", 1}, {"size: -20", 1}, {"size: 0.8", 1},
        {"size: 100000000000000", std::numeric_limits<std::uint32_t>::max()},
        // Not numbers to the grammar: these read as words, which the number
        // reader still takes.
        {"size: nan", 1}, {"size: inf", std::numeric_limits<std::uint32_t>::max()},
    };
    for (const auto& [body, size] : cases) EXPECT_EQ(text(body).font_size, size) << body;
    EXPECT_EQ(font_size_from_ast(std::numeric_limits<double>::quiet_NaN()), 1u);
    EXPECT_EQ(font_size_from_ast(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(font_size_from_ast(-std::numeric_limits<double>::infinity()), 1u);
}

TEST(TextClipFromAst, StyleKeys) {
    const TextClip c = text(R"(
        content: "a\nb" in: 1s out: 4s font: "Open Sans" color: "#FF0000" bold: true italic: true
        underline: true strikeout: true font_weight: 700 line_height: 1.25 letter_spacing: 2
        text_align: right box_width: 640 box_height: 200 x: 10% y: 20 rotation: 15 opacity: 0.5
        extra_stroke: ["#000", 4, OUTER] extra_stroke: "#fff"
        motion_out: [Wave, WORD, 2])");
    EXPECT_EQ(c.timeline_in, (types::Time{1, 1}));
    EXPECT_EQ(c.timeline_out, (types::Time{4, 1}));
    EXPECT_EQ(c.font_family, "Open Sans");
    EXPECT_EQ(c.font_color, "#FF0000");
    EXPECT_TRUE(c.bold && c.italic && c.underline && c.strikeout);
    EXPECT_EQ(c.font_weight, 700);
    EXPECT_EQ(c.line_height, 1.25f);
    EXPECT_EQ(c.letter_spacing, 2.0f);
    EXPECT_EQ(c.text_align, TextAlign::Right);
    EXPECT_EQ(c.box_width, 640);
    EXPECT_EQ(c.box_height, 200);
    EXPECT_EQ(c.position, fixed(types::Position{DimensionValue::percent(10), DimensionValue::px(20)}));
    EXPECT_EQ(c.rotation, fixed(15.0));
    EXPECT_EQ(c.opacity, fixed(0.5));
    ASSERT_EQ(c.extra_strokes.size(), 2u);
    EXPECT_EQ(c.extra_strokes[0], (TextStroke{"#000", 4, StrokePosition::Outer}));
    EXPECT_EQ(c.extra_strokes[1], (TextStroke{"#fff", 2, StrokePosition::Center}));
    ASSERT_TRUE(c.motion);
    EXPECT_FALSE(c.motion->enter || c.motion->emphasis);
    EXPECT_EQ(c.motion->exit, (TextMotionStep{TextMotionEffect::Wave, TextMotionUnit::Word, 2.0}));

    EXPECT_FALSE(text("font_weight: 70000").font_weight);
    // The grammar has no exponent form: 1 followed by 300 zeros.
    EXPECT_EQ(text("line_height: 1" + std::string(300, '0')).line_height, std::numeric_limits<float>::max());
}

TEST(TextClipFromAst, DecorationDefaults) {
    const TextClip c = text("stroke { width: 3 } shadow { } background { radius: -5 }");
    EXPECT_EQ(c.stroke, (TextStroke{"#000000", 3, StrokePosition::Center}));
    EXPECT_EQ(c.shadow, (TextShadow{"#000000", 2, 2, 4}));
    EXPECT_EQ(c.background, (TextBackground{"#000000", 8, 0}));
    const TextClip given = text(R"(stroke { color: "#111" position: inner } shadow { color: "#222" offset_x: 1 blur: 9 }
        background { color: "#333" padding: 2 radius: 4 })");
    EXPECT_EQ(given.stroke, (TextStroke{"#111", 2, StrokePosition::Inner}));
    EXPECT_EQ(given.shadow, (TextShadow{"#222", 1, 2, 9}));
    EXPECT_EQ(given.background, (TextBackground{"#333", 2, 4}));
}

TEST(TextClipFromAst, KeyframedPlacement) {
    const TextClip c = text(R"(position { keyframes { [0s] { x: 1, y: 2 } [1s ease-in] { x: 3, y: 4% } } }
        scale { width: 120% height: 80% } opacity { keyframes { [0s] 0 [1s] 1 } })");
    const auto& keys = std::get<types::Animated<types::Position>>(c.position).keyframes;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].value, (types::Position{DimensionValue::px(3), DimensionValue::percent(4)}));
    EXPECT_TRUE(std::holds_alternative<types::easing::EaseIn>(keys[1].easing));
    EXPECT_EQ(c.scale, fixed(types::Scale{DimensionValue::percent(120), DimensionValue::percent(80)}));
    EXPECT_EQ(std::get<types::Animated<double>>(c.opacity).keyframes.size(), 2u);
}

TEST(TextClipFromAst, InvalidId) {
    const auto out = text_clip_from_ast(text_node("id: \"t-1\""), kTrack);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Invalid UUID: t-1");
}

std::vector<TitleLayer> layers(std::string_view items) {
    const ast::TrackItem item = first_item("track V { graphics_group { " + std::string(items) + " } }");
    std::vector<TitleLayer> out;
    for (const auto& member : std::get<ast::GraphicsGroup>(item.item).items) {
        auto layer = title_layer_from_ast(member);
        EXPECT_TRUE(layer.has_value()) << (layer ? "" : layer.error().display());
        if (layer) out.push_back(std::move(*layer));
    }
    return out;
}

TEST(TitleLayerFromAst, Shapes) {
    const std::pair<const char*, ShapeType> kinds[] = {
        {"rectangle", ShapeType::Rectangle}, {"circle", ShapeType::Ellipse},    {"line", ShapeType::Rectangle},
        {"ellipse", ShapeType::Ellipse},     {"rounded_rect", ShapeType::Rectangle},
        {"polygon", ShapeType::Rectangle},   {"star", ShapeType::Rectangle},
    };
    for (const auto& [word, type] : kinds) {
        const auto out = layers(std::string("shape { type: ") + word + " }");
        ASSERT_EQ(out.size(), 1u) << word;
        EXPECT_EQ(std::get<ShapeLayer>(out[0]).shape_type, type) << word;
    }
    const auto out = layers(R"(
        shape { name: "box" color: "#abc" width: 50% height: 30 stroke { color: "#def" dash: [1, 2] } opacity: 0.5 }
        shape { width { keyframes { [0s] 10 } } stroke { } })");
    ASSERT_EQ(out.size(), 2u);
    const auto& box = std::get<ShapeLayer>(out[0]);
    EXPECT_EQ(box.name, "box");
    EXPECT_EQ(box.fill_color, "#abc");
    EXPECT_EQ(box.width, 50);
    EXPECT_EQ(box.height, 30);
    EXPECT_EQ(box.stroke, (TextStroke{"#def", 0, StrokePosition::Center}));
    EXPECT_EQ(box.opacity, fixed(0.5));
    EXPECT_EQ(box.rotation, fixed(0.0));
    EXPECT_EQ(box.position, fixed(types::Position{DimensionValue::percent(50), DimensionValue::percent(50)}));
    const auto& plain = std::get<ShapeLayer>(out[1]);
    EXPECT_EQ(plain.width, 0);
    EXPECT_EQ(plain.name, "");
    EXPECT_FALSE(plain.fill_color);
    EXPECT_EQ(plain.stroke, (TextStroke{"#000000", 0, StrokePosition::Center}));
}

TEST(TitleLayerFromAst, TextLayerIgnoresClipOnlyKeys) {
    const auto out = layers(R"(text { content: "x" name: "n" size: 80 underline: true motion_in: fade
        stroke { } in: 2s font_weight: 700 })");
    ASSERT_EQ(out.size(), 1u);
    const auto& t = std::get<TextLayer>(out[0]);
    EXPECT_EQ(t.content, "x");
    EXPECT_EQ(t.name, "n");
    EXPECT_EQ(t.font_size, 50u);
    EXPECT_EQ(t.font_family, "Arial");
    EXPECT_EQ(t.stroke, (TextStroke{"#000000", 2, StrokePosition::Center}));
    EXPECT_EQ(t.scale, fixed(types::Scale{DimensionValue::percent(100), DimensionValue::percent(100)}));
}

}  // namespace
}  // namespace tavik::bridge
