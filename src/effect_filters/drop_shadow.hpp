#pragma once
// Drop Shadow: a shadow of the picture's alpha cast in a direction.

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

// The colour is checked only after the four controls passed.
CompileResult<mlt::timeline::VideoFilterSpec> compile_drop_shadow(const types::effect_kind::DropShadow& params,
                                                                  const types::AnimationMap& animations,
                                                                  std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
