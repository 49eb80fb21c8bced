#pragma once
// How a media item is cut into the 30-second source windows that are
// embedded one at a time. A still image is one window, (0, 0).

#include <cstdint>

#include "media_embeddings/error.hpp"

namespace tavik::media_embeddings {

struct SourceWindow {
    double start = 0;
    double end = 0;
    friend bool operator==(const SourceWindow&, const SourceWindow&) = default;
};

namespace policy {

inline constexpr double kWindowSeconds = 30.0;

Expected<std::uint32_t> window_count(bool image, double duration_seconds);
Expected<SourceWindow> window_at(bool image, std::uint32_t position, double duration_seconds);

}  // namespace policy
}  // namespace tavik::media_embeddings
