#include "effect_filters/basic_color.hpp"

#include <array>

namespace tavik::mlt_engine::compiler {

namespace {

namespace vf = mlt::timeline::video_filter;
using Slider = std::optional<types::AnimatableValue<double>> types::ColorOps::*;

struct BasicSlider {
    Slider member;
    std::string_view name;
    double (*to_engine)(double);
    double neutral;
    ScalarRange range;
};

double percent(double v) { return v / 100; }
double contrast_factor(double v) { return v / 100 + 1; }
double unchanged(double v) { return v; }

using C = types::ColorOps;
const std::array<BasicSlider, 6> kBasic{{
    {&C::brightness, "Basic Color brightness", percent, 0, {-1, 1}},
    {&C::contrast, "Basic Color contrast", contrast_factor, 1, {0, 2}},
    {&C::saturation, "Basic Color saturation", percent, 1, {0, 2}},
    {&C::temperature, "Basic Color temperature", percent, 0, {-1, 1}},
    {&C::tint, "Basic Color tint", percent, 0, {-1, 1}},
    {&C::exposure, "Basic Color exposure", unchanged, 0, {-4, 4}},
}};

const std::array<std::pair<Slider, std::string_view>, 4> kTone{{
    {&C::highlights, "Tone highlights"},
    {&C::shadows, "Tone shadows"},
    {&C::whites, "Tone whites"},
    {&C::blacks, "Tone blacks"},
}};

// The slider in engine units; an absent slider, or one animated without
// keyframes, holds the engine's neutral value.
types::AnimatableValue<double> engine_value(const std::optional<types::AnimatableValue<double>>& slider,
                                            const BasicSlider& s) {
    if (!slider) return types::Static<double>{s.neutral};
    if (const auto* animated = std::get_if<types::Animated<double>>(&*slider); animated && animated->keyframes.empty()) {
        return types::Static<double>{s.neutral};
    }
    return map_animatable_scalar(*slider, s.to_engine);
}

bool neutral(const ScalarControl& c, double value) { return !c.curve && near_equal(c.value, value); }

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_basic_color_filter(
    const types::ColorOps& color_ops, std::string_view owner, ScalarTiming timing) {
    std::array<ScalarControl, 6> c;
    bool any_set = false;
    bool all_neutral = true;
    for (std::size_t i = 0; i < kBasic.size(); ++i) {
        const BasicSlider& s = kBasic[i];
        any_set = any_set || (color_ops.*(s.member)).has_value();
        auto control = compile_scalar_control(engine_value(color_ops.*(s.member), s), s.name, owner, s.range, timing);
        if (!control) return std::unexpected(std::move(control.error()));
        c[i] = std::move(*control);
        all_neutral = all_neutral && neutral(c[i], s.neutral);
    }
    if (!any_set) return std::nullopt;
    if (!all_neutral) {
        return vf::BasicColor{std::move(c[0]), std::move(c[1]), std::move(c[2]),
                              std::move(c[3]), std::move(c[4]), std::move(c[5])};
    }
    // Sliders that are set but neutral keep an exactly neutral filter (the
    // neutrality probe knows it changes nothing); under masks it is left out.
    if (!color_ops.masks.empty()) return std::nullopt;
    return vf::BasicColor{};
}

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_tone_filter(
    const types::ColorOps& color_ops, std::string_view owner, ScalarTiming timing) {
    std::array<ScalarControl, 4> c;
    bool all_neutral = true;
    for (std::size_t i = 0; i < kTone.size(); ++i) {
        const auto& slider = color_ops.*(kTone[i].first);
        const types::AnimatableValue<double> value = slider ? *slider : types::Static<double>{0.0};
        auto control = compile_scalar_control(value, kTone[i].second, owner, {-100, 100}, timing);
        if (!control) return std::unexpected(std::move(control.error()));
        c[i] = std::move(*control);
        all_neutral = all_neutral && neutral(c[i], 0);
    }
    if (all_neutral) return std::nullopt;
    return vf::Tone{std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3])};
}

}  // namespace tavik::mlt_engine::compiler
