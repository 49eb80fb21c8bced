#include "preview/text_raster/png.hpp"

#include <algorithm>

#include "preview/text_layer.hpp"

namespace tavik::preview::text_raster::png {

std::vector<std::uint8_t> unpremultiply_bgra(std::span<const std::uint8_t> bgra) {
    std::vector<std::uint8_t> rgba(bgra.size(), 0);
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        const unsigned a = bgra[i + 3];
        if (a == 0) continue;
        const auto straight = [a](unsigned c) { return std::uint8_t(std::min(255u, (c * 255 + a / 2) / a)); };
        rgba[i] = straight(bgra[i + 2]);
        rgba[i + 1] = straight(bgra[i + 1]);
        rgba[i + 2] = straight(bgra[i]);
        rgba[i + 3] = std::uint8_t(a);
    }
    return rgba;
}

std::expected<CaptionBitmap, MetalPreviewError> text_rgba_raster(const ActiveTextLayer& layer) {
    auto bitmap = rasterize_caption_bitmap(layer, 1.0f);
    if (!bitmap) return bitmap;
    bitmap->pixels = unpremultiply_bgra(bitmap->pixels);
    return bitmap;
}

}  // namespace tavik::preview::text_raster::png
