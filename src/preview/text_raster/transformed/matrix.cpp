#include "preview/text_raster/transformed/matrix.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace tavik::preview::text_raster::transformed::matrix {

std::optional<std::pair<double, double>> unproject_point(const WarpParams& params, double a, double b) {
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    constexpr double kRadians = std::numbers::pi / 180;
    const double sz = std::sin(params.rotation_z * kRadians), cz = std::cos(params.rotation_z * kRadians);
    const double sx = std::sin(params.rotation_x * kRadians), cx = std::cos(params.rotation_x * kRadians);
    const double sy = std::sin(params.rotation_y * kRadians), cy = std::cos(params.rotation_y * kRadians);
    const double r = cz * cx;
    const double t = cz * cy + sz * sx * sy;
    const double u = sz * cx;
    const double v = cz * sx * sy - sz * cy;
    const double w = r * t - u * v;
    if (!std::isfinite(w) || std::fabs(w) <= kEpsilon) return std::nullopt;
    const double d = params.distance;
    const double p = (-(sy * sz) - cz * sx * cy) / d;
    const double q = (cz * sy - sz * sx * cy) / d;
    const double A = a - params.center_x;
    const double B = b - params.center_y;
    const double k = (A * (u * p - r * q) + B * (v * q - t * p)) / w + 1;
    if (!std::isfinite(k) || std::fabs(k) <= kEpsilon) return std::nullopt;
    return std::pair{params.center_x + (A * r - B * v) / w / k, params.center_y + (B * t - A * u) / w / k};
}

}  // namespace tavik::preview::text_raster::transformed::matrix
