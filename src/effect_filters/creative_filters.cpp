#include "effect_filters/creative_filters.hpp"

#include <array>
#include <functional>

#include "utils/text.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

using Value = std::optional<types::AnimatableValue<double>>;

types::AnimatableValue<double> or_static(const Value& value, double fallback) {
    return value ? *value : types::Static<double>{fallback};
}

const Value& tint_member(const std::optional<types::LumetriTint>& tint, Value types::LumetriTint::*member) {
    static const Value kAbsent;
    return tint ? (*tint).*member : kAbsent;
}

// A slider validated in editor units, then divided into engine units.
struct Mapped {
    std::string_view name;
    double fallback;
    ScalarRange editor;
    double divisor;
    ScalarRange engine;
};

CompileResult<ScalarControl> mapped(const Value& value, const Mapped& m, std::string_view owner,
                                    ScalarTiming timing) {
    const double divisor = m.divisor;
    return compile_mapped_scalar_control(or_static(value, m.fallback), m.name, owner, m.editor, m.engine,
                                         [divisor](double v) { return v / divisor; }, timing);
}

CompileResult<ScalarControl> hue(const Value& value, std::string_view name, std::string_view owner,
                                 ScalarTiming timing) {
    return compile_scalar_control(or_static(value, 0), name, owner, {0, 360}, timing);
}

bool held_at(const ScalarControl& c, double value) { return !c.curve && near_equal(c.value, value); }

}  // namespace

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_creative_filters(
    const types::ColorOps& color_ops, std::string_view owner, ScalarTiming timing) {
    if (!color_ops.creative) return std::nullopt;
    const types::Creative& k = *color_ops.creative;

    auto intensity = compile_scalar_control(or_static(k.intensity, 100), "Creative Look intensity", owner, {0, 200},
                                            timing);
    if (!intensity) return std::unexpected(std::move(intensity.error()));
    if (k.look && !utils::trim_unicode_space(*k.look).empty() && !held_at(*intensity, 0)) {
        return unsupported<std::optional<mlt::timeline::VideoFilterSpec>>("Creative Look preset", owner);
    }

    using L = types::LumetriTint;
    const std::array<std::function<CompileResult<ScalarControl>()>, 8> steps{
        [&] { return mapped(k.faded_film, {"Creative Faded Film", 0, {0, 100}, 100, {0, 1}}, owner, timing); },
        [&] { return mapped(k.sharpen, {"Creative Sharpen", 0, {0, 100}, 20, {0, 5}}, owner, timing); },
        [&] { return mapped(k.vibrance, {"Creative Vibrance", 0, {-100, 100}, 100, {-1, 1}}, owner, timing); },
        [&] { return mapped(k.saturation, {"Creative Saturation", 100, {0, 200}, 100, {0, 2}}, owner, timing); },
        [&] { return hue(tint_member(k.shadow_tint, &L::hue), "Creative Shadow Tint hue", owner, timing); },
        [&] {
            return mapped(tint_member(k.shadow_tint, &L::saturation),
                          {"Creative Shadow Tint saturation", 0, {0, 100}, 100, {0, 1}}, owner, timing);
        },
        [&] { return hue(tint_member(k.highlight_tint, &L::hue), "Creative Highlight Tint hue", owner, timing); },
        [&] {
            return mapped(tint_member(k.highlight_tint, &L::saturation),
                          {"Creative Highlight Tint saturation", 0, {0, 100}, 100, {0, 1}}, owner, timing);
        },
    };
    std::array<ScalarControl, 8> c;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto control = steps[i]();
        if (!control) return std::unexpected(std::move(control.error()));
        c[i] = std::move(*control);
    }

    // The tint hues alone change nothing: without saturation a tint has no
    // colour to add.
    if (held_at(c[0], 0) && held_at(c[1], 0) && held_at(c[2], 0) && held_at(c[3], 1) && held_at(c[5], 0) &&
        held_at(c[7], 0)) {
        return std::nullopt;
    }
    return mlt::timeline::video_filter::CreativeAdjustments{std::move(c[0]), std::move(c[1]), std::move(c[2]),
                                                            std::move(c[3]), std::move(c[4]), std::move(c[5]),
                                                            std::move(c[6]), std::move(c[7])};
}

}  // namespace tavik::mlt_engine::compiler
