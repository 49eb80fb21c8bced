#pragma once
// The HSL secondary: a hue, saturation and luminance selection and the
// corrections applied inside it.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

// Nothing when absent or without a correction. Every number must be finite
// and inside its editor range (hue range 0..360, the other ranges, denoise
// and blur 0..100, hue shift −180..180, saturation and lightness −100..100),
// else InvalidColorParameters {owner, …}. The fourteen numbers pass
// unchanged.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_hsl_secondary_filter(
    const types::ColorOps& color_ops, std::string_view owner);

}  // namespace tavik::mlt_engine::compiler::color_filters
