#include "taviklang/ast/text.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace taviklang::ast {
namespace {

TextStyle styled() {
    TextStyle s;
    s.font = "Inter";
    s.size = 48;
    s.bold = true;
    s.font_weight = 700;
    s.text_align = TextAlign::Center;
    s.stroke = TextStroke{"#000000", 2, StrokePosition::Outer};
    s.extra_strokes = {TextStroke{"#ff0000", 4, std::nullopt}, TextStroke{"#00ff00", 6, StrokePosition::Inner}};
    s.shadow = TextShadow{"#00000080", 2, 2, 4};
    s.background = TextBackground{"#ffffff", 8, 4};
    s.motion.motion_in = TextMotionStep{TextMotionEffect::Typewriter, TextMotionUnit::Char, 0.5};
    return s;
}

TEST(AstTextStyle, EqualityIsFieldByField) {
    EXPECT_EQ(styled(), styled());

    TextStyle wider = styled();
    wider.extra_strokes[1].width = 7;
    EXPECT_NE(wider, styled());

    TextStyle swapped = styled();
    std::swap(swapped.extra_strokes[0], swapped.extra_strokes[1]);
    EXPECT_NE(swapped, styled());

    TextStyle shorter = styled();
    shorter.extra_strokes.pop_back();
    EXPECT_NE(shorter, styled());

    TextStyle nan = styled();
    nan.size = std::nan("");
    const TextStyle nan_copy = nan;
    EXPECT_NE(nan, nan_copy);

    TextStyle zero = styled();
    zero.size = 0.0;
    TextStyle negative_zero = styled();
    negative_zero.size = -0.0;
    EXPECT_EQ(zero, negative_zero);

    TextStyle other_motion = styled();
    other_motion.motion.motion_in->unit = TextMotionUnit::Word;
    EXPECT_NE(other_motion, styled());
    TextStyle absent_size = styled();
    absent_size.size.reset();
    EXPECT_NE(absent_size, styled());
}

TEST(AstTextNode, CopiesOwnTheirParts) {
    TextNode original;
    original.content = "Title";
    original.style = styled();
    original.opacity = AnimatableValue<double>::animated(
        {{{Duration::from_secs(1), 0.5, EasingType{}, std::nullopt, std::nullopt}}});
    TextNode copy = original;
    copy.content += "!";
    copy.style.extra_strokes[0].color = "#0000ff";
    std::get<1>(copy.opacity->value).keyframes.clear();
    EXPECT_EQ(original.content, "Title");
    EXPECT_EQ(original.style.extra_strokes[0].color, "#ff0000");
    EXPECT_EQ(original.opacity->track()->keyframes.size(), 1u);
    EXPECT_TRUE(TextNode{}.content.empty());
}

TEST(AstShapes, DefaultsCopiesAndWords) {
    const ShapeNode empty;
    EXPECT_EQ(empty.shape_type, ShapeType::Rectangle);
    EXPECT_EQ(name(ShapeType::RoundedRect), "RoundedRect");
    EXPECT_EQ(word(ShapeType::RoundedRect), "rounded_rect");
    EXPECT_EQ(from_word<ShapeType>("hexagon"), std::nullopt);
    EXPECT_EQ(word(AnchorPoint::BottomCenter), "bottom_center");
    EXPECT_EQ(from_word<LineJoin>("bevel"), LineJoin::Bevel);
    EXPECT_EQ(word(StrokePosition::Outer), "outer");
    EXPECT_EQ(word(TextMotionEffect::Spotlight), "spotlight");
    const ResponsivePin pin;
    EXPECT_TRUE(pin.target.empty());
    EXPECT_FALSE(pin.top || pin.bottom || pin.left || pin.right);

    ShapeNode shape;
    shape.opacity = AnimatableValue<double>::animated(
        {{{Duration::from_secs(0), 1.0, EasingType{}, std::nullopt, std::nullopt}}});
    shape.fill = ShapeFill{std::nullopt, GradientType::Radial, 90, {{"#000000", 0}, {"#ffffff", 0.5}}};
    ShapeNode copy = shape;
    std::get<1>(copy.opacity->value).keyframes[0].value = 0.0;
    copy.fill->stops[1].position = 1;
    EXPECT_EQ(shape.opacity->track()->keyframes[0].value, 1.0);
    EXPECT_EQ(shape.fill->stops[1].position, 0.5);
}

}  // namespace
}  // namespace taviklang::ast
