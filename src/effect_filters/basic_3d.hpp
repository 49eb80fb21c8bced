#pragma once
// Basic 3D: tilts and swivels the picture in space and moves it away.

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

CompileResult<mlt::timeline::VideoFilterSpec> compile_basic_3d(const types::effect_kind::Basic3D& params,
                                                               const types::AnimationMap& animations,
                                                               std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
