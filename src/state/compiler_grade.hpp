#pragma once
// The grade rules of the render compiler that the timeline-language bridge
// shares: how a lift, gamma, gain or offset wheel of the text form becomes
// the hue, saturation and brightness of the editor's colour wheel.

#include "taviklang/ast/colour.hpp"
#include "types/spatial/color_parts.hpp"

namespace tavik::state::compiler_grade {

enum class LggWheelIndex { Lift = 0, Gamma = 1, Gain = 2, Offset = 3 };

// Missing components are the wheel's neutral (1 for gamma and gain, 0 for
// lift and offset); gamma and gain are taken relative to 1. The hue is the
// hexagonal hue of (r, g, b) in degrees, the saturation their spread × 400
// capped at 100, the brightness the wheel's master term × 100 within
// −100..100. Never fails.
types::ColorWheelValue lgg_wheel_to_value(const taviklang::ast::LGGWheel& wheel, LggWheelIndex index);

}  // namespace tavik::state::compiler_grade
