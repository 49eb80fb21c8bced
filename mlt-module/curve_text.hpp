// The text form of a sampled curve: exactly 256 numbers separated by single
// commas, nothing before the first but white space, nothing after the last.
#pragma once

namespace tavik::module {

inline constexpr int kCurveSamples = 256;

// Parses with strtod into `out` (256 values); false for any other shape, a
// number that does not parse or overflows. The values are not range checked.
bool parse_curve_text(const char* text, double* out);

// Parses with strtof; also false for a value that is not finite or lies
// outside [0, 1].
bool parse_unit_curve_text(const char* text, float* out);

} // namespace tavik::module
