#include "media_embeddings/policy.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::media_embeddings::policy {

Expected<std::uint32_t> window_count(bool image, double duration_seconds) {
    if (image) return 1u;
    if (!std::isfinite(duration_seconds) || !(duration_seconds > 0)) {
        return invalid("Media has no measurable duration");
    }
    // Windows are rendered by frame position at 30 frames per second, which
    // MLT counts in a signed 32-bit integer.
    if (duration_seconds * 30.0 > 2147483647.0) {
        return invalid("Duration exceeds the MLT analysis frame range");
    }
    // A positive duration too small for the division (a subnormal) is still
    // one window.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(duration_seconds / kWindowSeconds)));
}

Expected<SourceWindow> window_at(bool image, std::uint32_t position, double duration_seconds) {
    auto count = window_count(image, duration_seconds);
    if (!count) return std::unexpected(count.error());
    if (position >= *count) return invalid("Source window is out of range");
    if (image) return SourceWindow{0, 0};
    const double start = static_cast<double>(position) * kWindowSeconds;
    return SourceWindow{start, std::min(start + kWindowSeconds, duration_seconds)};
}

}  // namespace tavik::media_embeddings::policy
