#pragma once
// Resampling straight RGBA pictures with the Lanczos filter of radius 3,
// separably (rows, then columns), sampling pixel centres and repeating the
// edge pixels. When a side shrinks the filter widens by the same factor, so
// every source pixel contributes; each channel is filtered on its own and
// rounded to the nearest byte.

#include <cstdint>

#include "ai_studio/studio_image.hpp"

namespace tavik::commands::ai_studio {

// `image` resampled to exactly `width` × `height` (both at least 1).
RgbaImage resample_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace tavik::commands::ai_studio
