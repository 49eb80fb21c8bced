#include "effect_filters/scalar_validation.hpp"

#include <cmath>
#include <string>

#include "utils/json/json_error.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

std::string num(double v) { return json::display_float(v); }

// The value rule shared by the static value and every keyframe.
std::optional<std::string> value_problem(std::string_view label, double value, ScalarRange range) {
    if (!std::isfinite(value)) return std::string(label) + " value " + num(value) + " is not finite";
    if (!range.contains(value)) {
        return std::string(label) + " value " + num(value) + " is outside allowed range " + num(range.start) +
               "..=" + num(range.end);
    }
    return std::nullopt;
}

}  // namespace

CompileResult<std::span<const types::Keyframe<double>>> validate_scalar_control(
    const types::AnimatableValue<double>& value, std::string_view name, std::string_view context, ScalarRange range) {
    auto fail = [&](std::string reason) { return std::unexpected(invalid_parameter(name, context, std::move(reason))); };
    if (const auto* s = std::get_if<types::Static<double>>(&value)) {
        if (auto problem = value_problem("static", s->value, range)) return fail(std::move(*problem));
        return std::span<const types::Keyframe<double>>{};
    }
    const auto& keys = std::get<types::Animated<double>>(value).keyframes;
    if (keys.empty()) return fail("animation has no keyframes");
    double previous = 0.0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const types::Time& t = keys[i].time;
        if (t.den == 0 || t.num < 0) {
            return fail("keyframe " + n + " has invalid time " + std::to_string(t.num) + "/" + std::to_string(t.den) +
                        " seconds");
        }
        const double seconds = t.to_seconds();
        if (!std::isfinite(seconds)) return fail("keyframe " + n + " time is not finite");
        if (i > 0 && !(seconds > previous)) {
            return fail("keyframe " + n + " at " + num(seconds) + "s is not strictly increasing after " +
                        num(previous) + "s");
        }
        if (auto problem = value_problem("keyframe " + n, keys[i].value, range)) return fail(std::move(*problem));
        previous = seconds;
    }
    return std::span<const types::Keyframe<double>>(keys);
}

CompileResult<void> validate_warp_parameters(std::uint32_t method, std::string_view context, double smoothness) {
    auto fail = [&](std::string_view reason) {
        return std::unexpected(MltCompileError(
            compile_error_kind::InvalidWarpStabilizer{std::string(context), std::string(reason)}));
    };
    if (!(std::isfinite(smoothness) && smoothness >= 0.0 && smoothness <= 100.0)) {
        return fail("smoothness must be within 0..=100");
    }
    if (method > 3) return fail("method must be within 0..=3");
    return {};
}

}  // namespace tavik::mlt_engine::compiler
