#pragma once
// The shadow, midtone and highlight colour wheels as one filter.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler {

// Hue as it is, saturation and brightness ÷ 100; nothing when every
// saturation and brightness is exactly 0. A wheel outside hue 0..360,
// saturation 0..100 or brightness −100..100 fails with Unsupported "Color
// Wheels shadows" (midtones, highlights).
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_color_wheels_filter(
    const types::ColorOps& color_ops, std::string_view owner);

}  // namespace tavik::mlt_engine::compiler
