#pragma once
// The lift, gamma, gain and offset wheels as one primary-grade filter: per
// channel an input/output level remap, a gamma and an offset, each rounded
// to four decimals. The preview grade calls the same function and reads the
// same numbers.

#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

// One channel's level remap from its combined lift L (within −1..1) and gain
// G (at least 0): a negative lift raises the input black, a gain above one
// lowers the input white, a positive lift raises the output black, a gain
// below one lowers the output white.
mlt::timeline::PrimariesLevels primaries_levels(double lift, double gain);

// Nothing when the wheels change nothing. A present wheel with a non-finite
// hue, saturation or brightness is InvalidColorParameters {owner, "Primaries
// <wheel> wheel is not finite"}.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_primaries_filter(
    const types::ColorOps& color_ops, std::string_view owner);

}  // namespace tavik::mlt_engine::compiler::color_filters
