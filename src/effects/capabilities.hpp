#pragma once
// Video effects as the timeline language's effect node: the text form of a
// clip's effects and the render compiler's intermediate form. Fifteen kinds
// have a node; the others give nothing and their callers skip them.

#include <optional>

#include "taviklang/ast/effects.hpp"
#include "types/video_effect.hpp"

namespace tavik::effects {

// Pure and total. Only GaussianBlur's radius, Sharpen's amount and
// CameraBlur's blur_percentage carry their animations; every other number is
// the record's own.
std::optional<taviklang::ast::Effect> effect_to_ir(const types::VideoEffectParams& params,
                                                   const types::AnimationMap& animations);

}  // namespace tavik::effects
