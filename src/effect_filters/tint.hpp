#pragma once
// Tint: maps the dark and light areas of the picture onto two colours. The
// amount is a percentage in the editor and a fraction 0..=1 here.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

// Nothing when the amount is static and zero: such a tint changes nothing.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_tint(const types::effect_kind::Tint& params,
                                                                          const types::AnimationMap& animations,
                                                                          std::string_view context,
                                                                          ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
