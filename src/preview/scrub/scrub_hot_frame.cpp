#include "preview/scrub/scrub_hot_frame.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::commands::scrub {

std::uint32_t scale_thousandths(double scale) {
    const double milli = std::round(scale * 1000.0);
    if (!(milli >= 1.0)) return 1;  // also NaN
    if (milli >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(milli);
}

}  // namespace tavik::commands::scrub
