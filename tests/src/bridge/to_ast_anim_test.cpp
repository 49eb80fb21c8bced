// Model keyframes as the timeline language's animatable numbers.

#include "bridge/to_ast_anim.hpp"

#include <gtest/gtest.h>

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
    const auto tree = to_ast_anim(model);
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
    EXPECT_EQ(to_ast_anim(types::Animated<double>{}), ast::AnimatableValue<double>::animated({}));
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
