#pragma once
// The one check of an animatable numeric parameter against its allowed
// range, used at edit time and at render time alike, and the stabiliser's
// parameter check.

#include <cstdint>
#include <span>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "types/animation.hpp"

namespace tavik::mlt_engine::compiler {

// Inclusive at both ends.
struct ScalarRange {
    double start = 0.0;
    double end = 0.0;

    bool contains(double v) const { return start <= v && v <= end; }
};

// Nothing for a static value, the keyframes for an animated one. Failures
// are InvalidParameter {name, context, reason}.
CompileResult<std::span<const types::Keyframe<double>>> validate_scalar_control(
    const types::AnimatableValue<double>& value, std::string_view name, std::string_view context, ScalarRange range);

// Smoothness 0..=100 first, then method 0..=3; InvalidWarpStabilizer.
CompileResult<void> validate_warp_parameters(std::uint32_t method, std::string_view context, double smoothness);

}  // namespace tavik::mlt_engine::compiler
