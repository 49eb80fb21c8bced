#include "tavik-mlt/media_probe/frame_rate.hpp"

#include <cmath>

namespace tavik::mlt::media_probe {

std::optional<double> corrected_frame_rate(const std::vector<std::uint32_t>& timestamps_ms,
                                           double reported_rate) {
    if (timestamps_ms.size() < 2 || !std::isfinite(reported_rate) || reported_rate < kTimeBaseRate) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < timestamps_ms.size(); ++i) {
        if (timestamps_ms[i] <= timestamps_ms[i - 1]) return std::nullopt;
    }
    const double span = static_cast<double>(timestamps_ms.back() - timestamps_ms.front());
    const double rate = static_cast<double>(timestamps_ms.size() - 1) * 1000.0 / span;
    if (rate < 500.0 && rate < reported_rate / 2.0) return rate;
    return std::nullopt;
}

}  // namespace tavik::mlt::media_probe
