#pragma once
// The rounding of the primary grade's numbers: the renderer and the preview
// grade read them at four decimals, so both see the same values.

namespace tavik::mlt_engine::compiler::color_filters {

// x printed with exactly four digits after the point (rounded from its exact
// binary value) and read back; x itself when the text does not read back.
double four_decimals(double x);

}  // namespace tavik::mlt_engine::compiler::color_filters
