// Model keyframes as the timeline language's animatable numbers.

#include "bridge/to_ast_anim.hpp"

#include <gtest/gtest.h>

#include "bridge/sequence_rate.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using Kind = ast::EasingType::Kind;

TEST(ToAstAnim, EveryEasingKeyAndTime) {
    const types::EasingType easings[] = {types::easing::Linear{},
                                         types::easing::EaseIn{},
                                         types::easing::EaseOut{},
                                         types::easing::EaseInOut{},
                                         types::easing::BezierCurve{-0.5, 2, 1.5, -1},
                                         types::easing::Hold{}};
    types::Animated<double> model;
    for (std::size_t i = 0; i < std::size(easings); ++i) {
        model.keyframes.push_back({types::Time{static_cast<std::int64_t>(i) * 1001 - 2002, 30000},
                                   static_cast<double>(i) - 0.5, easings[i]});
    }
    const auto tree = animatable_f64_to_ast(model);
    ASSERT_TRUE(tree.track());
    const auto& keys = tree.track()->keyframes;
    ASSERT_EQ(keys.size(), std::size(easings));
    const Kind kinds[] = {Kind::Linear,    Kind::EaseIn,      Kind::EaseOut,
                          Kind::EaseInOut, Kind::CubicBezier, Kind::Hold};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].easing.kind, kinds[i]);
        EXPECT_EQ(keys[i].value, static_cast<double>(i) - 0.5);
        EXPECT_EQ(keys[i].time,
                  ast::Duration::from_rational(static_cast<std::int64_t>(i) * 1001 - 2002, 30000));
        EXPECT_FALSE(keys[i].easing_in || keys[i].easing_out);
    }
    EXPECT_EQ(keys[4].easing, ast::EasingType::cubic_bezier(-0.5, 2, 1.5, -1));
    EXPECT_EQ(animatable_f64_to_ast(types::Animated<double>{}), ast::AnimatableValue<double>::animated({}));
}

// Key times follow the sequence being written: frame notation on its grid,
// the exact rational off it; values keep their units.
TEST(ToAstAnim, KeyTimesFollowTheSequenceRate) {
    using types::DimensionValue;
    types::Animated<types::Position> model;
    model.keyframes.push_back({types::Time{1, 2}, {DimensionValue::percent(10), DimensionValue::px(-3)},
                               types::easing::Hold{}});
    model.keyframes.push_back({types::Time{1001, 24000}, {DimensionValue::px(4), DimensionValue::percent(0)},
                               types::easing::Linear{}});
    const auto tree = with_sequence_fps(24.0, [&] { return animatable_position_to_ast(model); });
    ASSERT_TRUE(tree.track());
    const auto& keys = tree.track()->keyframes;
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_TRUE(keys[0].time.frame_count);
    EXPECT_EQ(keys[0].time.frame_count->frames, 12u);
    EXPECT_EQ(ast::to_text(keys[0].time), "12f@24");
    EXPECT_FALSE(keys[1].time.frame_count);
    EXPECT_EQ(keys[1].time, ast::Duration::from_rational(1001, 24000));
    EXPECT_EQ(keys[0].value, (ast::Position{ast::DimensionValue::percent(10), ast::DimensionValue::px(-3)}));
    EXPECT_EQ(keys[0].easing.kind, Kind::Hold);

    // Without a rate every key is the exact rational.
    EXPECT_FALSE(animatable_position_to_ast(model).track()->keyframes[0].time.frame_count);
    types::AnimatableValue<types::Scale> fixed =
        types::Static<types::Scale>{{DimensionValue::percent(120), DimensionValue::px(80)}};
    EXPECT_EQ(animatable_scale_to_ast(fixed), ast::AnimatableValue<ast::Scale>::fixed(
                                                  {ast::DimensionValue::percent(120), ast::DimensionValue::px(80)}));
}

TEST(ToAstAnim, AnimOrStaticPrefersTheEntry) {
    types::AnimationMap map;
    map["opacity"] = types::Static<double>{0.25};
    EXPECT_EQ(anim_or_static_f64(map, "opacity", 1), ast::AnimatableValue<double>::fixed(0.25));
    EXPECT_EQ(anim_or_static_f64(map, "opacit", 1), ast::AnimatableValue<double>::fixed(1));
    EXPECT_EQ(anim_or_static_f64({}, "opacity", -3), ast::AnimatableValue<double>::fixed(-3));
}

}  // namespace
}  // namespace tavik::bridge
