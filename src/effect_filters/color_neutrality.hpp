#pragma once
// Whether a grade's curve and secondary sections can change the picture.
// A section that is present but does nothing gets no filter; the program
// monitor's preview grade asks the same questions, so both agree on what a
// neutral section is. The tolerance is 2^-52, taken absolutely.

#include <optional>

#include "types/spatial/color_parts.hpp"

namespace tavik::mlt_engine::compiler {

// At least two points, the first at x 0 and the last at x 1 (within 2^-52),
// every x and y finite within 0..1, x strictly increasing.
bool curve_has_full_valid_domain(const types::Curve& curve);

// Absent, or every curve valid and on the diagonal (|x − y| ≤ 2^-52).
bool rgb_curves_are_semantically_neutral(const std::optional<types::RgbCurves>& curves);

// Absent, or every curve valid and flat at 0.5 (|y − 0.5| ≤ 2^-52).
bool hue_sat_curves_are_semantically_neutral(const std::optional<types::HueSatCurves>& curves);

// Absent, or no hue, saturation or lightness correction (each finite and
// within 2^-52 of 0); the selection ranges, denoise and blur alone change
// nothing.
bool hsl_secondary_is_semantically_neutral(const std::optional<types::HslSecondary>& hsl);

}  // namespace tavik::mlt_engine::compiler
