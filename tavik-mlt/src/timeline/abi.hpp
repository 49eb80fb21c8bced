#pragma once
// Limits and number texts shared by the contract checks and the graph
// builder: everything handed to MLT is a signed 32-bit frame, size or
// position, and numbers travel as plain decimal text.

#include <cmath>
#include <cstdint>
#include <string>

namespace tavik::mlt::timeline {

// The largest frame, length or size MLT's signed 32-bit ABI takes.
inline constexpr std::uint32_t kMltAbiMax = 2147483647;

// A rate or gain counts as 1, and a pan as 0, within this.
inline constexpr double kUnitEpsilon = 2.220446049250313e-16;

// NaN is neither.
inline bool near_one(double value) { return std::fabs(value - 1.0) <= kUnitEpsilon; }
inline bool near_zero(double value) { return std::fabs(value) <= kUnitEpsilon; }

// The shortest decimal that reads back to the same double, never with an
// exponent and without a fraction when whole ("0.5", "2", "-20", the
// largest double as its 309 digits). Finite values only reach MLT; the
// messages that quote a non-finite value show "NaN", "inf" or "-inf".
std::string decimal_text(double value);

}  // namespace tavik::mlt::timeline
