#include "mlt_engine/compiler/crop.hpp"

#include <cmath>
#include <string>

namespace tavik::mlt_engine::compiler {

namespace {

using mlt::timeline::CropSpec;
using types::DimensionUnit;
using types::DimensionValue;

constexpr std::string_view kCropGeometry = "clip crop geometry";

bool is_full_frame(const types::CropRect& crop) {
    const auto percent = [](const DimensionValue& d, double v) {
        return d.unit == DimensionUnit::Percent && d.value == v;
    };
    return percent(crop.x, 0) && percent(crop.y, 0) && percent(crop.width, 100) && percent(crop.height, 100);
}

// One crop value in pixels of the decoded picture: percent of its size, or
// pixels of the media's own size scaled to it (a proxy is smaller).
std::optional<double> crop_dimension_to_pixel(const DimensionValue& d, std::uint32_t stored, std::uint32_t source) {
    const double pixels = d.unit == DimensionUnit::Percent
                              ? d.value * static_cast<double>(source) / 100.0
                              : d.value * static_cast<double>(source) / static_cast<double>(stored);
    if (!std::isfinite(pixels) || pixels < 0 || pixels > 2147483647.0) return std::nullopt;
    return pixels;
}

struct Edges {
    std::uint32_t start;
    std::uint32_t end;
};

// The first and one-past-last pixel along one axis of `dimension` pixels.
std::optional<Edges> crop_edges(std::uint32_t dimension, double offset, double size) {
    const double d = dimension;
    if (!(size > 0) || offset + size > d + 0.5) return std::nullopt;
    const double start = std::round(offset);
    const double end = std::min(std::round(offset + size), d);
    if (!(start < end)) return std::nullopt;
    return Edges{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

}  // namespace

std::expected<std::optional<CropSpec>, MltCompileError> compile_crop(const types::clip::Clip& clip,
                                                                    std::uint32_t stored_width,
                                                                    std::uint32_t stored_height,
                                                                    std::uint32_t source_width,
                                                                    std::uint32_t source_height) {
    return compile_static_crop(clip.spatial.crop, stored_width, stored_height, source_width, source_height,
                               clip.id.to_string());
}

std::expected<std::optional<CropSpec>, MltCompileError> compile_static_crop(
    const std::optional<types::AnimatableValue<types::CropRect>>& crop, std::uint32_t stored_width,
    std::uint32_t stored_height, std::uint32_t source_width, std::uint32_t source_height,
    std::string_view context) {
    if (!crop) return std::nullopt;
    const auto* fixed = std::get_if<types::Static<types::CropRect>>(&*crop);
    if (fixed == nullptr || is_full_frame(fixed->value)) return std::nullopt;
    if (stored_width == 0 || stored_height == 0 || source_width == 0 || source_height == 0) {
        return std::unexpected(unsupported_error("clip crop without source dimensions", context));
    }
    const auto geometry = [&] { return std::unexpected(unsupported_error(kCropGeometry, context)); };
    const types::CropRect& rect = fixed->value;
    const auto x = crop_dimension_to_pixel(rect.x, stored_width, source_width);
    const auto y = crop_dimension_to_pixel(rect.y, stored_height, source_height);
    const auto w = crop_dimension_to_pixel(rect.width, stored_width, source_width);
    const auto h = crop_dimension_to_pixel(rect.height, stored_height, source_height);
    if (!x || !y || !w || !h) return geometry();
    auto horizontal = crop_edges(source_width, *x, *w);
    const auto vertical = crop_edges(source_height, *y, *h);
    if (!horizontal || !vertical) return geometry();
    // Chroma-subsampled pictures need an even width; the height is free.
    if ((horizontal->end - horizontal->start) % 2 != 0) --horizontal->end;
    if (horizontal->end - horizontal->start < 8 || vertical->end - vertical->start < 8) return geometry();
    return CropSpec{source_width,          source_height,
                    horizontal->start,     source_width - horizontal->end,
                    vertical->start,       source_height - vertical->end};
}

}  // namespace tavik::mlt_engine::compiler
