#pragma once
// RGB and hue/saturation curves as the dense tables the renderer applies.
// A curve is a short list of control points; it is sampled at 256 inputs
// with monotone cubic (Fritsch–Carlson) interpolation, so a curve through
// rising points never overshoots between them. The preview grade samples its
// curve rows with the same function.

#include <optional>
#include <string_view>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

inline constexpr std::size_t kCurveSamples = 256;

// Value i is the curve at x = i / 255, within 0..1. The points must run
// from x 0 to x 1 (within 2^-52), strictly increasing, every x and y finite
// within 0..1, at least two; otherwise InvalidColorCurve {context, "<name>
// must contain …"}.
CompileResult<std::vector<double>> sample_monotone_curve(const types::Curve& curve, std::string_view name,
                                                         std::string_view context);

// The grade's RGB curves (master, red, green, blue), or nothing when absent
// or neutral. `owner` is the context of a curve's error.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_rgb_curves_filter(
    const types::ColorOps& color_ops, std::string_view owner);

// The grade's five hue/saturation curves, or nothing when absent or flat.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_hue_sat_curves_filter(
    const types::ColorOps& color_ops, std::string_view owner);

}  // namespace tavik::mlt_engine::compiler::color_filters
