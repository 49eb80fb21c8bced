#include "effect_filters/color_grade.hpp"

#include "effect_filters/basic_color.hpp"
#include "effect_filters/color_filters/curves.hpp"
#include "effect_filters/color_filters/hsl_secondary.hpp"
#include "effect_filters/color_filters/input_lut.hpp"
#include "effect_filters/color_filters/primaries.hpp"
#include "effect_filters/color_filters/vignette.hpp"
#include "effect_filters/color_wheels.hpp"
#include "effect_filters/creative_filters.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Stage = CompileResult<std::optional<mlt::timeline::VideoFilterSpec>>;

// Appends the stage's filter, if any; false (and the error kept) on failure.
bool append(std::vector<mlt::timeline::VideoFilterSpec>& filters, Stage stage, std::optional<MltCompileError>& error) {
    if (!stage) {
        error = std::move(stage.error());
        return false;
    }
    if (*stage) filters.push_back(std::move(**stage));
    return true;
}

}  // namespace

CompileResult<CompiledColorGrade> compile_color_grade_filters(const types::ColorOps& color_ops,
                                                              std::string_view owner, ScalarTiming timing) {
    namespace cf = color_filters;
    CompiledColorGrade out;
    auto& f = out.filters;
    std::optional<MltCompileError> error;
    const bool graded = append(f, compile_basic_color_filter(color_ops, owner, timing), error) &&
                        append(f, compile_tone_filter(color_ops, owner, timing), error) &&
                        append(f, compile_creative_filters(color_ops, owner, timing), error) &&
                        append(f, cf::compile_rgb_curves_filter(color_ops, owner), error) &&
                        append(f, cf::compile_hue_sat_curves_filter(color_ops, owner), error) &&
                        append(f, compile_color_wheels_filter(color_ops, owner), error) &&
                        append(f, cf::compile_primaries_filter(color_ops, owner), error) &&
                        append(f, cf::compile_hsl_secondary_filter(color_ops, owner), error) &&
                        append(f, cf::compile_vignette_filter(color_ops, owner, timing), error);
    if (!graded) return std::unexpected(std::move(*error));
    out.grade_filter_count = f.size();
    if (!append(f, cf::compile_input_lut_filter(color_ops), error)) return std::unexpected(std::move(*error));
    return out;
}

}  // namespace tavik::mlt_engine::compiler
