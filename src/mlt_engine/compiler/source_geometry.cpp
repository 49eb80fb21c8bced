#include "mlt_engine/compiler/source_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "utils/json/json_error.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

constexpr double kMaxSide = 4294967295.0;

std::uint32_t rounded_side(double value) {
    return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, kMaxSide));
}

}  // namespace

std::expected<utils::media_geometry::Dimensions, MltCompileError> compile_source_display_dimensions(
    std::uint32_t width, std::uint32_t height, const utils::Uuid& clip_id, std::string_view media_file_name,
    double pixel_aspect) {
    const std::string context = "clip " + clip_id.to_string() + ", media " + std::string(media_file_name);
    if (!std::isfinite(pixel_aspect) || pixel_aspect <= 0) {
        return std::unexpected(invalid_parameter("source pixel aspect ratio", context,
                                                 json::display_float(pixel_aspect) +
                                                     " must be finite and positive"));
    }
    const double widened = static_cast<double>(width) * pixel_aspect;
    if (width == 0 || height == 0 || !std::isfinite(widened) || widened <= 0) {
        return std::unexpected(invalid_parameter(
            "source display geometry", context,
            "source dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                " with pixel aspect ratio " + json::display_float(pixel_aspect) +
                " must produce finite positive display dimensions"));
    }
    // Shrink both sides alike when the widened frame would not fit 32 bits.
    const double scale = std::min({kMaxSide / widened, kMaxSide / static_cast<double>(height), 1.0});
    return utils::media_geometry::Dimensions{rounded_side(widened * scale),
                                             rounded_side(scale * static_cast<double>(height))};
}

}  // namespace tavik::mlt_engine::compiler
