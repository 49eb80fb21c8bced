#pragma once
// A clip's editor grade, transform and video effects as the timeline
// language's records, for the flat render-segment compiler. Unlike the
// project bridge (bridge/to_ast_ops.hpp), which writes slider units as the
// user set them, these records carry engine units: percentages become
// fractions, the temperature slider a colour temperature in kelvin, and the
// lift, gamma, gain and offset wheels per-channel terms.
//
// The wheel conversion (bridge/lgg_wheel.hpp) is shared: the render
// compiler's primaries filter turns the same wheels into the same numbers,
// and the bridge reads a grade's wheels back with the inverse
// `lgg_wheel_to_value`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/lgg_wheel.hpp"
#include "taviklang/ast/colour.hpp"
#include "taviklang/ast/curves.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/ast/spatial.hpp"
#include "types/spatial/color_ops.hpp"
#include "types/spatial/transform.hpp"
#include "types/video_effect.hpp"

namespace tavik::state::compiler_convert_ops {

// Field by field; an absent member stays absent, keyframes keep their times
// and easings with each value converted like a static one. The colour space
// is left for the caller to fill from the media.
taviklang::ast::ColorOps convert_color_ops(const types::ColorOps& color_ops);

// Position, scale, rotation, anchor and crop one to one; `flip` stays unset.
taviklang::ast::SpatialOps convert_spatial_ops(const types::SpatialOps& spatial);

// Finite points clamped to 0..1, stably sorted by x, and of each run that
// shares trunc(255 x) only the last kept. May be empty.
std::vector<taviklang::ast::CurvePoint> convert_rgb_curve_points(const std::vector<types::CurvePoint>& points);

// An absolute path, or a bundled preset's file, escaped for a filter-graph
// argument; nothing without a LUT or for a preset that is not bundled.
std::optional<std::string> convert_input_lut(const std::optional<std::string>& lut);

// The text safe as one option value inside a filter graph description
// ("lut3d=file=<text>"): both unescaping levels (the graph's and the
// option list's) give the original back. Backslashes are doubled twice,
// apostrophes and colons escaped for both levels, commas, brackets and
// semicolons for the graph level.
std::string escape_ffmpeg_filter_arg(std::string_view text);

// The enabled effects that have a node in the language, in order; an
// enabled effect without one is skipped with a warning.
std::vector<taviklang::ast::Effect> convert_effects(const std::vector<types::VideoEffect>& effects);

}  // namespace tavik::state::compiler_convert_ops
