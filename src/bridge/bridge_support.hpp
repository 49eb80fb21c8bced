#pragma once
// Values several of the bridge's conversions share.

#include <limits>
#include <string_view>

namespace tavik::bridge {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::bridge";

// 2^-52: the tolerance of the "left out at its default" tests.
inline constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The caption conversions' √2 and π, the same both ways.
inline constexpr double kSqrt2 = 1.4142135;
inline constexpr double kPi = 3.14159265358979323846;

}  // namespace tavik::bridge
