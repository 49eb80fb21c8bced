#pragma once
// Keyframed numbers of the project model written as the timeline language's
// animatable values. Key times are written as exact rationals; the frame
// notation of a sequence's rate is the sequence writer's business.

#include <string_view>

#include "taviklang/ast/animation.hpp"
#include "types/animation.hpp"

namespace tavik::bridge {

taviklang::ast::EasingType to_ast_easing(const types::EasingType& easing);

// One tree key per model key, in the same order; easing_in and easing_out
// stay empty.
taviklang::ast::AnimatableValue<double> to_ast_anim(const types::AnimatableValue<double>& value);

// The entry `name` of `animations` when there is one (a static entry gives
// its own number, not `static_value`), else `static_value` as a static value.
taviklang::ast::AnimatableValue<double> anim_or_static_f64(const types::AnimationMap& animations,
                                                           std::string_view name, double static_value);

}  // namespace tavik::bridge
