#pragma once
// Animatable values of the project model written as the timeline language's:
// a static value stays static, keyframes keep their order and value, their
// easing is mapped by name and each key time goes through the sequence-rate
// rule (frame notation on the current sequence's grid, else the exact
// rational; see sequence_rate.hpp).

#include <string_view>

#include "taviklang/ast/animation.hpp"
#include "taviklang/ast/spatial.hpp"
#include "types/animation.hpp"
#include "types/spatial/dimension.hpp"
#include "types/spatial/transform.hpp"

namespace tavik::bridge {

taviklang::ast::EasingType to_ast_easing(const types::EasingType& easing);

taviklang::ast::DimensionValue dimension_to_ast(const types::DimensionValue& value);
taviklang::ast::Position position_to_ast(const types::Position& value);
taviklang::ast::Scale scale_to_ast(const types::Scale& value);
taviklang::ast::CropRect crop_rect_to_ast(const types::CropRect& value);

// easing_in and easing_out of every tree key stay empty.
taviklang::ast::AnimatableValue<double> animatable_f64_to_ast(const types::AnimatableValue<double>& value);
taviklang::ast::AnimatableValue<taviklang::ast::Position> animatable_position_to_ast(
    const types::AnimatableValue<types::Position>& value);
taviklang::ast::AnimatableValue<taviklang::ast::Scale> animatable_scale_to_ast(
    const types::AnimatableValue<types::Scale>& value);
taviklang::ast::AnimatableValue<taviklang::ast::CropRect> animatable_crop_rect_to_ast(
    const types::AnimatableValue<types::CropRect>& value);

// The entry `name` of `animations` when there is one (a static entry gives
// its own number, not `static_value`), else `static_value` as a static value.
taviklang::ast::AnimatableValue<double> anim_or_static_f64(const types::AnimationMap& animations,
                                                           std::string_view name, double static_value);

}  // namespace tavik::bridge
