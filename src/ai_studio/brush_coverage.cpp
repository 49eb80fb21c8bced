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

namespace {

// From (px, py) to the nearest point of the segment, as an offset.
struct Offset {
    double x;
    double y;
};

Offset offset_to_segment(double px, double py, double x0, double y0, double dx, double dy, double length_sq) {
    if (length_sq <= std::numeric_limits<double>::epsilon()) return {px - x0, py - y0};
    const double t = std::clamp(((px - x0) * dx + (py - y0) * dy) / length_sq, 0.0, 1.0);
    return {px - (x0 + t * dx), py - (y0 + t * dy)};
}

// Squared distances compared with a margin of a few rounding steps, so that
// only a pixel certainly on one side of an edge skips the exact distance.
constexpr double kMargin = 8 * std::numeric_limits<double>::epsilon();

}  // namespace

double distance_to_segment(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const Offset o = offset_to_segment(px, py, x0, y0, dx, dy, dx * dx + dy * dy);
    return std::hypot(o.x, o.y);
}

BrushSegment::BrushSegment(double x0, double y0, double x1, double y1, double radius)
    : x0_(x0), y0_(y0), dx_(x1 - x0), dy_(y1 - y0), length_sq_(dx_ * dx_ + dy_ * dy_), radius_(radius) {
    const double outer = radius + 0.5;
    const double inner = radius - 0.5;
    outside_sq_ = outer * outer * (1 + kMargin);
    inside_sq_ = inner > 0 ? inner * inner * (1 - kMargin) : -1;
}

std::uint8_t BrushSegment::probe(double px, double py, double& d_sq) const {
    const Offset o = offset_to_segment(px, py, x0_, y0_, dx_, dy_, length_sq_);
    d_sq = o.x * o.x + o.y * o.y;
    if (d_sq >= outside_sq_) return 0;
    if (d_sq <= inside_sq_) return 255;
    return coverage_byte(radius_, std::hypot(o.x, o.y));
}

std::uint8_t coverage_byte(double radius, double distance) {
    const double coverage = std::clamp(radius + 0.5 - distance, 0.0, 1.0);
    return static_cast<std::uint8_t>(std::min(std::round(coverage * 255.0), 255.0));
}

}  // namespace tavik::commands::ai_studio
