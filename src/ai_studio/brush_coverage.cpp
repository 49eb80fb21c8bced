#include "ai_studio/brush_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::commands::ai_studio {

double brush_radius(double size, std::uint32_t width, std::uint32_t height) {
    return std::max(size * double(std::min(width, height)) * 0.5, 0.5);
}

PixelRange padded_range(double a, double b, double radius, std::uint32_t size) {
    const double pad = radius + 1;
    const double low = std::max(std::floor(std::min(a, b) - pad), 0.0);
    const double high = std::min(std::ceil(std::max(a, b) + pad), double(size));
    if (!(low < high)) return {};
    return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)};
}

double distance_to_segment(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length_sq = dx * dx + dy * dy;
    if (length_sq <= std::numeric_limits<double>::epsilon()) return std::hypot(px - x0, py - y0);
    const double t = std::clamp(((px - x0) * dx + (py - y0) * dy) / length_sq, 0.0, 1.0);
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

std::uint8_t coverage_byte(double radius, double distance) {
    const double coverage = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::min(std::round(coverage * 255.0), 255.0));
}

}  // namespace tavik::commands::ai_studio
