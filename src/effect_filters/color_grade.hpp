#pragma once
// A clip's whole colour grade as the leading filters of its video filter
// stack, in render order: basic colour, tone, creative, RGB curves,
// hue/saturation curves, colour wheels, primaries, HSL secondary, vignette,
// then the input LUT. Sections that change nothing give no filter.
//
//   auto grade = compile_color_grade_filters(clip.color_ops, owner, timing);
//   if (!grade) return std::unexpected(grade.error());
//   stack.filters = std::move(grade->filters);   // effects follow
//   stack.grade_filter_count = grade->grade_filter_count;

#include <cstddef>
#include <string_view>
#include <vector>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_control.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::mlt_engine::compiler {

struct CompiledColorGrade {
    std::vector<mlt::timeline::VideoFilterSpec> filters;
    // The leading filters that a grade mask covers: all but the input LUT.
    std::size_t grade_filter_count = 0;
};

// The first failing stage's error ends the grade. `owner` names the clip in
// every error; `timing` is the effect host timing of the stack.
CompileResult<CompiledColorGrade> compile_color_grade_filters(const types::ColorOps& color_ops,
                                                              std::string_view owner, ScalarTiming timing);

}  // namespace tavik::mlt_engine::compiler
