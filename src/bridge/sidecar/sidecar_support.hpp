#pragma once
// The tolerance the sidecar's sources compare their doubles with.

#include <limits>

namespace tavik::bridge::sidecar {

// 2^-52: how far from 1 a speed, aspect ratio or volume must be to count
// as other than 1.
inline constexpr double kF64Epsilon = std::numeric_limits<double>::epsilon();

}  // namespace tavik::bridge::sidecar
