#pragma once
// Lens Flare: centre, brightness and the lens type (unknown types draw as
// type 0 rather than fail).

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

CompileResult<mlt::timeline::VideoFilterSpec> compile_lens_flare(const types::effect_kind::LensFlare& params,
                                                                 const types::AnimationMap& animations,
                                                                 std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
