#pragma once
// The grade's vignette section as one filter in engine units (amount −1..1,
// midpoint 0.05..1, roundness and feather 0..1), or none when its amount
// is zero throughout.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

// Absent or empty fields take their defaults (amount 0, midpoint,
// roundness and feather 50). Editor-range failures are InvalidParameter
// with the field's label ("Vignette amount" …); a mapped value or sample
// outside the engine range is Unsupported {label, context}.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_vignette_filter(
    const types::ColorOps& color_ops, std::string_view context, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler::color_filters
