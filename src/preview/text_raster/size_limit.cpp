#include "preview/text_raster/size_limit.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "utils/saturating_cast.hpp"

namespace tavik::preview::text_raster {

namespace {

// As the transformed rasteriser words it: "text width 40000px exceeds 32768px".
MetalPreviewError too_large(const char* dimension, double pixels, const char* limit) {
    const double shown = std::isfinite(pixels) ? std::ceil(pixels) : pixels;
    std::string size = std::isfinite(shown) ? std::to_string(utils::truncate_saturating<std::int64_t>(shown))
                                            : std::string(std::isnan(shown) ? "NaN" : "inf");
    return MetalPreviewError::text_rasterization(std::string("text ") + dimension + " " + size + "px exceeds " +
                                                 limit + "px");
}

}  // namespace

std::expected<void, MetalPreviewError> check_text_extent(const char* dimension, double pixels) {
    if (!(std::fabs(pixels) <= kMaxTextSide)) return std::unexpected(too_large(dimension, std::fabs(pixels), "32768"));
    return {};
}

std::expected<BitmapSize, MetalPreviewError> checked_text_bitmap_size(double width, double height) {
    // NaN fails the comparisons and is refused with the rest.
    double w = std::ceil(width);
    double h = std::ceil(height);
    if (!(w <= kMaxTextSide)) return std::unexpected(too_large("width", w, "32768"));
    if (!(h <= kMaxTextSide)) return std::unexpected(too_large("height", h, "32768"));
    w = std::max(1.0, w);
    h = std::max(1.0, h);
    if (w * h > kMaxTextPixels) return std::unexpected(too_large("area", w * h, "536870912"));
    return BitmapSize{std::uint32_t(w), std::uint32_t(h)};
}

}  // namespace tavik::preview::text_raster
