#pragma once
// Numeric bounds the compiler's sources share.

#include <cstdint>
#include <limits>

namespace tavik::mlt_engine::compiler {

// Below this magnitude a gain, strength or control counts as zero: the
// filter it drives would do nothing.
inline constexpr double kZero = 2.220446049250313e-16;  // 2^-52

// The largest frame count or position a u32 field of the render contract holds.
inline constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

}  // namespace tavik::mlt_engine::compiler
