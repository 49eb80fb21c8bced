#pragma once
// The grade's input LUT: an absolute path or the name of a bundled preset,
// checked in full before the render sees it.

#include <optional>

#include "effect_filters/compile_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

// Nothing when there is no LUT (or only white space) and, with a warning,
// for a preset name the manifest does not list. Otherwise the 1-D or 3-D
// LUT filter holding the canonical path of a file that parses in full; a
// path that cannot be made canonical or a file that does not parse is
// InvalidInputLut.
CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_input_lut_filter(
    const types::ColorOps& color_ops);

}  // namespace tavik::mlt_engine::compiler::color_filters
