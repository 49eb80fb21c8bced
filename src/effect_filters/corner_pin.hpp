#pragma once
// Corner Pin: moves the four corners of the picture, as fractions of the
// source frame. The identity warp still makes a filter.

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

// Takes the whole parameter set because parameters of any other kind are
// refused here (Unsupported "Corner Pin parameters").
CompileResult<mlt::timeline::VideoFilterSpec> compile_corner_pin(const types::VideoEffectParams& params,
                                                                 const types::AnimationMap& animations,
                                                                 std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
