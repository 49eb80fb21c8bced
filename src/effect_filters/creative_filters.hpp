#pragma once
// The creative stage of the grade: faded film, sharpening, vibrance,
// saturation and the split-tone tints. Look presets are not rendered.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler {

// Nothing without a creative section or when it changes nothing (the tint
// hues alone change nothing). A named look fails with Unsupported "Creative
// Look preset" unless its intensity is held at 0.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_creative_filters(
    const types::ColorOps& color_ops, std::string_view owner, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
