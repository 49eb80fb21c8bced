#pragma once
// The lift, gamma, gain and offset wheels as the timeline language's
// per-channel terms and back. The render compiler's primaries filter and the
// flat render-segment compiler turn wheels into terms with the same numbers;
// the bridge reads a grade's wheels back with the inverse, which is why the
// pair lives beside the bridge rather than with the compile-input conversion
// that declares the rest of this namespace.

#include "taviklang/ast/colour.hpp"
#include "types/spatial/color_parts.hpp"

namespace tavik::state::compiler_convert_ops {

enum class LggWheelKind { Lift = 0, Gamma = 1, Gain = 2, Offset = 3 };

// A hue, saturation and brightness wheel as red, green and blue terms and a
// master, all present: saturation pushes the channels apart along the hue's
// hexagon (a quarter at full saturation), brightness moves the master.
// Lift and offset are additive (neutral 0), gamma and gain factors
// (neutral 1). Never fails; a saturation that is not a number counts as
// none, an infinite or NaN hue under some saturation gives NaN terms (the
// primaries filter refuses such wheels before calling).
taviklang::ast::LGGWheel convert_lgg_wheel(const types::ColorWheelValue& wheel, LggWheelKind kind);

// The inverse for reading a grade back: missing components are the wheel's
// neutral; the hue is the hexagonal hue of (r, g, b) in degrees, the
// saturation their spread × 400 capped at 100, the brightness the master
// term × 100 within −100..100. Never fails.
types::ColorWheelValue lgg_wheel_to_value(const taviklang::ast::LGGWheel& wheel, LggWheelKind kind);

}  // namespace tavik::state::compiler_convert_ops
