#include "effect_filters/color_filters/vignette.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::mlt_engine::compiler::color_filters {

namespace {

struct Field {
    const std::optional<types::AnimatableValue<double>> types::Vignette::*member;
    std::string_view label;
    ScalarRange editor;
    double fallback;
    double (*map)(double);
    ScalarRange engine;
};

double fraction(double v) { return v / 100; }
// A midpoint at the very centre would collapse the falloff; the renderer
// needs a little room.
double midpoint(double v) { return std::max(v / 100, 0.05); }
// Negative roundness is accepted by the editor and renders as rectangular.
double roundness(double v) { return std::clamp(v / 100, 0.0, 1.0); }

using V = types::Vignette;
const Field kFields[] = {
    {&V::amount, "Vignette amount", {-100, 100}, 0, fraction, {-1, 1}},
    {&V::midpoint, "Vignette midpoint", {0, 100}, 50, midpoint, {0.05, 1}},
    {&V::roundness, "Vignette roundness", {-100, 100}, 50, roundness, {0, 1}},
    {&V::feather, "Vignette feather", {0, 100}, 50, fraction, {0, 1}},
};

// An absent field, or one animated with no keyframes, holds its default.
types::AnimatableValue<double> value_or_default(const std::optional<types::AnimatableValue<double>>& value,
                                                double fallback) {
    if (!value) return types::Static<double>{fallback};
    if (const auto* animated = std::get_if<types::Animated<double>>(&*value); animated && animated->keyframes.empty()) {
        return types::Static<double>{fallback};
    }
    return *value;
}

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_vignette_filter(
    const types::ColorOps& color_ops, std::string_view context, ScalarTiming timing) {
    if (!color_ops.vignette) return std::nullopt;
    ScalarControl controls[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const Field& f = kFields[i];
        const types::AnimatableValue<double> value = value_or_default((*color_ops.vignette).*(f.member), f.fallback);
        auto control = compile_mapped_scalar_control(value, f.label, context, f.editor, f.engine, f.map, timing);
        if (!control) return std::unexpected(std::move(control.error()));
        controls[i] = std::move(*control);
    }
    if (!controls[0].curve && std::abs(controls[0].value) <= 1e-12) return std::nullopt;
    return mlt::timeline::video_filter::Vignette{std::move(controls[0]), std::move(controls[1]),
                                                 std::move(controls[2]), std::move(controls[3])};
}

}  // namespace tavik::mlt_engine::compiler::color_filters
