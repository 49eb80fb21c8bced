#pragma once
// Four Color Gradient: four coloured points, each colour channel animatable
// on its own, plus blend, jitter, opacity and the blending mode.

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

CompileResult<mlt::timeline::VideoFilterSpec> compile_four_color_gradient(
    const types::effect_kind::FourColorGradient& params, const types::AnimationMap& animations,
    std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
