#pragma once
// Cineon Converter: log/linear conversion with its black and white points,
// gamma and highlight rolloff. The white points must stay above the black
// points at every frame the controls can reach.

#include <cstdint>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/animation.hpp"
#include "types/video_effect_kinds.hpp"

namespace tavik::mlt_engine::compiler {

CompileResult<mlt::timeline::VideoFilterSpec> compile_cineon(const types::effect_kind::CineonConverter& params,
                                                             const types::AnimationMap& animations,
                                                             std::string_view context, ScalarTiming timing);

// Unsupported {feature, context} when, at frame 0, at `length_frames` or at
// any point of either curve (and the frame before it), white <= black.
CompileResult<void> ensure_ordered_controls(const ScalarControl& black, const ScalarControl& white,
                                            std::uint32_t length_frames, std::string_view feature,
                                            std::string_view context);

}  // namespace tavik::mlt_engine::compiler
