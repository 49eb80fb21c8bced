#pragma once
// Quantising descriptor values: round to nearest with halves away from zero
// and saturate at the field's range (NaN becomes 0), so equal pictures give
// equal integers.
//
//   quantize<std::uint16_t>(opacity * 10000);   // 0 … 65535
//
// Times inside layers are effects::mask_time: 1/300300 s, reduced.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>


namespace tavik::preview::descriptor {

template <class I>
I quantize(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);  // halves away from zero
    if (r <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (r >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(r);
}

// Four 8-bit channels of a hexadecimal RGBA text, or nothing when it does
// not parse.
struct Rgba8;
bool quantize_color(std::string_view hex, Rgba8& out);

}  // namespace tavik::preview::descriptor
