#pragma once
// Values the export record tests share: the infinite value no setting may
// hold, and exact times in whole seconds or a fraction of them.

#include <cstdint>
#include <limits>

#include "types/time.hpp"

namespace tavik::types::export_ {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline Time T(std::int64_t num, std::uint32_t den = 1) { return Time::from_rational(num, den); }

}  // namespace tavik::types::export_
