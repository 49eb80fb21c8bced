#pragma once
// The first two grade stages: the basic colour sliders and the tone
// sliders. Slider units become engine units here and nowhere else.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler {

// Brightness, temperature and tint ÷ 100, contrast ÷ 100 + 1, saturation
// ÷ 100, exposure as it is. Nothing when no slider is set; a neutral grade
// with a slider set gives the exactly neutral filter, unless the grade has
// masks (then nothing).
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_basic_color_filter(
    const types::ColorOps& color_ops, std::string_view owner, ScalarTiming timing);

// Highlights, shadows, whites and blacks as they are (−100..100); nothing
// when all four stay at 0.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_tone_filter(
    const types::ColorOps& color_ops, std::string_view owner, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
