#pragma once
// Ultra Key: the chroma keyer's colour, output and setting choices and its
// sixteen controls, in editor units. Never skipped: even default values key.

#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

// Output 0..=2 and setting 0..=3 first, then the animation channels, then
// the strict "#RRGGBB" key colour (no surrounding space), then the controls.
CompileResult<mlt::timeline::VideoFilterSpec> compile_ultra_key(const types::effect_kind::UltraKey& params,
                                                                const types::AnimationMap& animations,
                                                                std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
