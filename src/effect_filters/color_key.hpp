#pragma once
// Color Key: the key colour and the tolerance and edge controls.

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

// Channels first, then the key colour (surrounding space allowed), then
// tolerance, edge thin and edge feather.
CompileResult<mlt::timeline::VideoFilterSpec> compile_color_key(const types::effect_kind::ColorKey& params,
                                                                const types::AnimationMap& animations,
                                                                std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
