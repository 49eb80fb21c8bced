#pragma once
// How every animatable number reaches the render contract: a static value
// plus, when it really changes over the clip, a per-frame automation curve.
// Linear and hold keyframes on whole frames pass through; anything else is
// sampled once per frame and thinned; a flat curve becomes a static value.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "effect_filters/compile_error.hpp"
#include "effect_filters/scalar_validation.hpp"
#include "tavik-mlt/timeline/animated.hpp"
#include "tavik-mlt/timeline/automation.hpp"
#include "types/animation.hpp"

namespace tavik::mlt_engine::compiler {

// The clock a control is compiled against: the sequence rate and the length
// of the clock in frames.
struct ScalarTiming {
    std::uint32_t frame_rate_num = 0;
    std::uint32_t frame_rate_den = 1;
    std::uint32_t length_frames = 0;
};

// The static value (or the value at the first point when a curve exists)
// and the curve: the filter records' own animated parameter, so a compiled
// control is handed to its record whole.
using ScalarControl = mlt::timeline::Animated<double>;

CompileResult<ScalarControl> compile_scalar_control(const types::AnimatableValue<double>& value,
                                                    std::string_view name, std::string_view context,
                                                    ScalarRange range, ScalarTiming timing);

// Validated against `source_range` under `name`, then mapped sample by
// sample with `map`; each mapped value must lie in `mapped_range`. Always
// sampled, never a native curve.
CompileResult<ScalarControl> compile_mapped_scalar_control(const types::AnimatableValue<double>& value,
                                                           std::string_view name, std::string_view context,
                                                           ScalarRange source_range, ScalarRange mapped_range,
                                                           const std::function<double(double)>& map,
                                                           ScalarTiming timing);

// A copy with `map` applied to the static value or to every keyframe value.
types::AnimatableValue<double> map_animatable_scalar(const types::AnimatableValue<double>& value,
                                                     const std::function<double(double)>& map);
// An absent value gives static `fallback`; a present one is copied.
types::AnimatableValue<double> map_animatable_scalar(const std::optional<types::AnimatableValue<double>>& value,
                                                     double fallback);
// An absent value gives static 0.
types::AnimatableValue<double> map_color_scalar_with_empty_default(
    const std::optional<types::AnimatableValue<double>>& value);

// |a - b| <= 1e-12 × max(|a|, |b|, 1): the compiler's one equality of values.
bool near_equal(double a, double b);

}  // namespace tavik::mlt_engine::compiler
