#include "preview/mask_coverage.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::preview {

namespace {

constexpr double kOutside = 1'000'000'000.0;

double ellipse_distance(const MaskCoverageSpec& s, double u, double v, double w, double h) {
    // A degenerate radius stays tiny rather than dividing by zero.
    const double rx = std::max(w * s.width, 0.000001);
    const double ry = std::max(h * s.height, 0.000001);
    const double a = (u - w * s.x) / rx;
    const double b = (v - h * s.y) / ry;
    return std::min(rx, ry) * (std::sqrt(a * a + b * b) - 1);
}

double rectangle_distance(const MaskCoverageSpec& s, double u, double v, double w, double h) {
    const double hx = w * s.width / 2;
    const double hy = h * s.height / 2;
    const double qx = std::fabs(u - (w * s.x + hx)) - hx;
    const double qy = std::fabs(v - (h * s.y + hy)) - hy;
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(qy, 0.0);
    return std::min(std::max(qx, qy), 0.0) + std::sqrt(ox * ox + oy * oy);
}

double polygon_distance(const MaskCoverageSpec& s, double px, double py, double w, double h) {
    const auto& p = s.points;
    const std::size_t vertices = p.size() / 2;
    if (p.size() < 6) return kOutside;
    const double u = px * w;
    const double v = py * h;
    double nearest = 1e30;
    bool inside = false;
    for (std::size_t i = 0; i < vertices; ++i) {
        const std::size_t j = i == 0 ? vertices - 1 : i - 1;
        const double xi = p[2 * i], yi = p[2 * i + 1];
        const double xj = p[2 * j], yj = p[2 * j + 1];
        const double ex = w * xj - w * xi, ey = h * yj - h * yi;
        const double wx = u - w * xi, wy = v - h * yi;
        const double t = std::clamp((wx * ex + wy * ey) / std::max(ex * ex + ey * ey, 1e-12), 0.0, 1.0);
        const double dx = wx - ex * t, dy = wy - ey * t;
        nearest = std::min(nearest, dx * dx + dy * dy);
        // Crossings in normalised coordinates; a horizontal edge never counts.
        if ((yi > py) != (yj > py) && std::fabs(yj - yi) > 0.000001) {
            const double crossing = xi + (py - yi) * (xj - xi) / (yj - yi);
            if (px < crossing) inside = !inside;
        }
    }
    const double d = std::sqrt(nearest);
    return inside ? -d : d;
}

}  // namespace

double coverage(const MaskCoverageSpec& spec, double px, double py, double width, double height) {
    const double u = px * width;
    const double v = py * height;
    double d = kOutside;
    switch (spec.kind) {
        case 0: d = ellipse_distance(spec, u, v, width, height); break;
        case 1: d = rectangle_distance(spec, u, v, width, height); break;
        case 2: d = polygon_distance(spec, px, py, width, height); break;
        default: break;
    }
    d -= spec.expansion;
    double value;
    if (spec.feather > 0) {
        const double e = std::clamp((spec.feather / 2 - d) / spec.feather, 0.0, 1.0);
        value = e * e * (3 - 2 * e);
    } else {
        value = d <= 0 ? 1.0 : 0.0;
    }
    if (spec.inverted) value = 1 - value;
    const double result = spec.opacity * value;
    return std::isnan(result) ? 0.0 : std::clamp(result, 0.0, 1.0);
}

}  // namespace tavik::preview
