// Text, title and caption clips written as `text` items and graphics groups.

#include "bridge/to_ast_text.hpp"

#include <gtest/gtest.h>

#include "src/bridge/model_fixtures.hpp"
#include "bridge/sequence_rate.hpp"
#include "utils/log.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using namespace fixtures;

constexpr std::string_view kNoSlot = "responsive pin has no free graphics item slot; omitted from .tavik";

clip::ResponsivePin pin(unsigned layer, unsigned target) {
    clip::ResponsivePin p;
    p.layer_id = uid(layer);
    p.pin_to_layer_id = uid(target);
    p.pin_top = true;
    p.pin_right = true;
    return p;
}

clip::ShapeLayer shape(unsigned id) {
    clip::ShapeLayer s;
    s.id = uid(id);
    s.name = "box";
    s.shape_type = clip::ShapeType::Ellipse;
    s.width = 200;
    s.height = 100;
    s.fill_color = "#112233";
    s.stroke = clip::TextStroke{"#000000", 3, clip::StrokePosition::Outer};
    s.opacity = types::Static<double>{1};
    s.rotation = types::Static<double>{0};
    return s;
}

const ast::ResponsivePin* pin_of(const GraphicsItem& item) {
    return std::visit([](const auto& node) { return node.pin ? &*node.pin : nullptr; }, item);
}

TEST(TextClipToAst, StyleRulesAndNeutralValues) {
    auto c = text_clip(1, "Hello", Time{1, 1}, Time{3, 1});
    c.font_size = 11;
    c.bold = true;
    c.line_height = 1.0f;
    c.letter_spacing = 0.0f;
    c.stroke = clip::TextStroke{"#000000", 2, clip::StrokePosition::Center};
    c.extra_strokes = {{"#ff0000", 4, clip::StrokePosition::Outer}};
    c.shadow = clip::TextShadow{"#000000", 2, 3, 4};
    c.background = clip::TextBackground{"#00000080", 8, 0};
    c.motion = clip::TextMotion{clip::TextMotionStep{clip::TextMotionEffect::Typewriter, clip::TextMotionUnit::Char, 0.5},
                                std::nullopt, clip::TextMotionStep{}};
    c.text_align = clip::TextAlign::Right;
    c.font_weight = 700;
    const ast::TrackItem item = with_sequence_fps(25.0, [&] { return text_clip_item_to_ast(c); });
    const auto* node = std::get_if<ast::TextNode>(&item.item);
    ASSERT_TRUE(node) << "a text clip without layers or pins is one text item";
    EXPECT_EQ(node->id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(node->content, "Hello");
    EXPECT_FALSE(node->name || node->anchor || node->pin);
    const ast::TextStyle& s = node->style;
    EXPECT_FALSE(s.font) << "the family travels in the sidecar";
    EXPECT_EQ(s.size, 18) << "11 × 1.6 = 17.6";
    EXPECT_EQ(s.color, "#ffffff");
    EXPECT_EQ(s.bold, true);
    EXPECT_FALSE(s.italic || s.underline || s.strikeout || s.letter_spacing || s.line_height);
    EXPECT_EQ(s.font_weight, 700u);
    EXPECT_EQ(s.text_align, ast::TextAlign::Right);
    EXPECT_EQ(s.stroke, (ast::TextStroke{"#000000", 2.0, std::nullopt}));
    ASSERT_EQ(s.extra_strokes.size(), 1u);
    EXPECT_EQ(s.extra_strokes[0].position, ast::StrokePosition::Outer);
    EXPECT_EQ(s.shadow, (ast::TextShadow{"#000000", 2.0, 3.0, 4.0}));
    EXPECT_EQ(s.background, (ast::TextBackground{"#00000080", 8.0, std::nullopt}));
    ASSERT_TRUE(s.motion.motion_in);
    EXPECT_EQ(s.motion.motion_in->effect, ast::TextMotionEffect::Typewriter);
    EXPECT_EQ(s.motion.motion_in->unit, ast::TextMotionUnit::Char);
    EXPECT_FALSE(s.motion.motion_emphasis);
    EXPECT_TRUE(s.motion.motion_out);
    // Opacity 1 is left out; rotation 0 is still written.
    EXPECT_FALSE(node->opacity);
    EXPECT_EQ(node->rotation, ast::AnimatableValue<double>::fixed(0));
    EXPECT_TRUE(node->position && node->scale);
    EXPECT_EQ(ast::to_text(*node->in), "25f@25");
    EXPECT_EQ(ast::to_text(*node->out), "75f@25");
}

TEST(TextClipToAst, SizeAndSpacingTable) {
    struct Case {
        std::uint32_t size;
        double want;
    };
    for (const Case c : {Case{10, 16}, Case{11, 18}, Case{0, 0}, Case{5, 8}, Case{25, 40}}) {
        EXPECT_EQ(font_size_to_ast(c.size), c.want) << c.size;
    }
    auto c = text_clip(1, "x", Time{0, 1}, Time{1, 1});
    c.letter_spacing = 1e-7f;  // under 2^-23
    c.line_height = 1.5f;
    c.background = clip::TextBackground{"#000", 4, 6};
    c.opacity = types::Static<double>{0.5};
    const ast::TextNode node = text_clip_to_ast(c);
    EXPECT_FALSE(node.style.letter_spacing);
    EXPECT_EQ(node.style.line_height, 1.5);
    EXPECT_EQ(node.style.background->radius, 6);
    EXPECT_EQ(node.opacity, ast::AnimatableValue<double>::fixed(0.5));
}

TEST(TextClipToAst, TitleBecomesAGroupOfItsTextAndLayers) {
    auto c = text_clip(1, "Title", Time{2, 1}, Time{4, 1});
    clip::TextLayer layer;
    layer.id = uid(3);
    layer.name = "sub";
    layer.content = "Subtitle";
    layer.font_family = "Inter";
    layer.font_size = 20;
    layer.font_color = "#eeeeee";
    layer.italic = true;
    layer.opacity = types::Static<double>{1};
    layer.rotation = types::Static<double>{0};
    c.layers = {shape(2), layer};
    const ast::TrackItem item = with_sequence_fps(24.0, [&] { return text_clip_item_to_ast(c); });
    const auto* group = std::get_if<ast::GraphicsGroup>(&item.item);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->id, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(ast::to_text(*group->in), "48f@24");
    EXPECT_EQ(ast::to_text(*group->out), "96f@24");
    EXPECT_FALSE(group->opacity);
    EXPECT_EQ(group->spatial, ast::SpatialOps{});
    ASSERT_EQ(group->items.size(), 3u);

    const auto& own = std::get<ast::TextNode>(group->items[0]);
    EXPECT_EQ(own.content, "Title");
    EXPECT_FALSE(own.in || own.out) << "only the group carries the timing";

    const auto& box = std::get<ast::ShapeNode>(group->items[1]);
    EXPECT_EQ(box.id, "00000000-0000-4000-8000-000000000002");
    EXPECT_EQ(box.name, "box");
    EXPECT_EQ(box.shape_type, ast::ShapeType::Ellipse);
    EXPECT_EQ(box.width, ast::AnimatableValue<ast::DimensionValue>::fixed(ast::DimensionValue::px(200)));
    EXPECT_EQ(box.color, "#112233");
    EXPECT_EQ(box.stroke, (ast::ShapeStroke{"#000000", 3.0, {}, {}, {}}));
    // Opacity and rotation of layers are always written.
    EXPECT_EQ(box.opacity, ast::AnimatableValue<double>::fixed(1));
    EXPECT_EQ(box.rotation, ast::AnimatableValue<double>::fixed(0));
    EXPECT_FALSE(box.scale || box.in || box.border_width || box.fill || box.pin);

    const auto& sub = std::get<ast::TextNode>(group->items[2]);
    EXPECT_EQ(sub.style.font, "Inter");
    EXPECT_EQ(sub.style.size, 32);
    EXPECT_EQ(sub.style.italic, true);
    EXPECT_FALSE(sub.style.bold || sub.in);
    EXPECT_EQ(sub.opacity, ast::AnimatableValue<double>::fixed(1));
}

TEST(AttachResponsivePins, ByLayerThenFirstFreeThenDropped) {
    // No layers, one pin: a group of the clip's text alone, pinned.
    auto c = text_clip(1, "x", Time{0, 1}, Time{1, 1});
    c.responsive_pins = {pin(9, 7)};
    const auto item = text_clip_item_to_ast(c);
    const auto* group = std::get_if<ast::GraphicsGroup>(&item.item);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->items.size(), 1u);
    ASSERT_TRUE(pin_of(group->items[0]));
    EXPECT_EQ(pin_of(group->items[0])->target, "00000000-0000-4000-8000-000000000007");
    EXPECT_TRUE(pin_of(group->items[0])->top && pin_of(group->items[0])->right);
    EXPECT_FALSE(pin_of(group->items[0])->bottom || pin_of(group->items[0])->left);

    // Two pins for the shape (id 2): the first takes it, the second the
    // first free item (the clip's text); a third finds no slot.
    std::vector<GraphicsItem> items{ast::TextNode{.id = uid(1).to_string()}, ast::ShapeNode{.id = uid(2).to_string()}};
    log::Capture capture;
    attach_responsive_pins(items, {pin(2, 5), pin(2, 6), pin(2, 8)});
    EXPECT_EQ(pin_of(items[1])->target, uid(5).to_string());
    EXPECT_EQ(pin_of(items[0])->target, uid(6).to_string());
    const auto warnings = capture.with_message(kNoSlot);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].field("target_layer"), uid(8).to_string());
}

TEST(CaptionClipToAst, OnlyTheTextAndItsLook) {
    clip::CaptionClip c;
    c.id = uid(4);
    c.timeline_in = Time{1, 1};
    c.timeline_out = Time{2, 1};
    c.content = "Line one\nLine two";
    c.font_family = "Inter";
    c.font_size = 30;
    c.font_color = "#FFFFFFFF";
    c.underline = true;
    c.text_align = clip::TextAlign::Left;
    c.style_id = uid(5);
    c.extra_strokes = {{"#000", 1, clip::StrokePosition::Outer}};
    c.box_width = 800;
    c.position = types::Static<types::Position>{{types::DimensionValue::percent(50), types::DimensionValue::percent(90)}};
    const ast::TextNode node = with_sequence_fps(30.0, [&] { return caption_clip_to_ast(c); });
    EXPECT_EQ(node.id, uid(4).to_string());
    EXPECT_EQ(node.content, "Line one\nLine two");
    EXPECT_EQ(node.style.size, 48);
    EXPECT_EQ(node.style.color, "#FFFFFFFF");
    EXPECT_EQ(node.style.underline, true);
    EXPECT_EQ(node.style.text_align, ast::TextAlign::Left);
    EXPECT_FALSE(node.style.font);
    EXPECT_TRUE(node.style.extra_strokes.empty());
    EXPECT_EQ(node.box_width, 800);
    EXPECT_FALSE(node.opacity || node.scale || node.rotation || node.name || node.anchor || node.pin);
    EXPECT_EQ(ast::to_text(*node.in), "30f@30");
}

}  // namespace
}  // namespace tavik::bridge
