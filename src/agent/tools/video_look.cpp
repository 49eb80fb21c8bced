#include "agent/tools/video_look.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::commands::agent_tools::video_look {

namespace {

constexpr double kMinGap = 0.01;
constexpr double kEndMargin = 0.1;
constexpr std::size_t kMinSpread = 8;

std::vector<double> spread(double duration) {
    const std::size_t k = spread_count(duration);
    const double last = std::max(duration - kEndMargin, 0.0);
    std::vector<double> moments;
    moments.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        moments.push_back(last * static_cast<double>(i) / static_cast<double>(k - 1));
    }
    return moments;
}

}  // namespace

std::size_t spread_count(double duration) {
    const double quotient = std::round(duration / 3.0);
    if (!std::isfinite(quotient)) return kMinSpread;
    return static_cast<std::size_t>(
        std::clamp(quotient, static_cast<double>(kMinSpread), static_cast<double>(kMaxMoments)));
}

std::vector<double> look_times(double duration, std::optional<double> seconds,
                               std::optional<std::span<const double>> times) {
    const double d = std::isfinite(duration) && duration >= 0 ? duration : 0.0;
    std::vector<double> moments;
    if (times) {
        for (double t : *times) {
            if (std::isfinite(t)) moments.push_back(std::clamp(t, 0.0, d));
        }
        if (moments.size() == 1) return moments;
    }
    if (moments.empty()) {
        // A NaN `seconds` would clamp to NaN, a moment no frame has: it
        // counts as absent, like a NaN time.
        if (seconds && !std::isnan(*seconds)) return {std::clamp(*seconds, 0.0, d)};
        moments = spread(d);
    }
    std::sort(moments.begin(), moments.end());
    std::vector<double> kept;
    for (double t : moments) {
        if (kept.size() == kMaxMoments) break;
        if (!kept.empty() && t - kept.back() < kMinGap) continue;
        kept.push_back(t);
    }
    return kept;
}

std::vector<std::size_t> sheet_sizes(std::size_t count) {
    const std::size_t sheets = std::max<std::size_t>((count + kMaxTilesPerSheet - 1) / kMaxTilesPerSheet, 1);
    const std::size_t per = std::max<std::size_t>((count + sheets - 1) / sheets, 1);
    std::vector<std::size_t> sizes;
    for (std::size_t start = 0; start < count; start += per) sizes.push_back(std::min(per, count - start));
    return sizes;
}

}  // namespace tavik::commands::agent_tools::video_look
