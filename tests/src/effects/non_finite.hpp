#pragma once
// The values the resolvers must never pass on.

#include <limits>

namespace tavik::effects {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace tavik::effects
