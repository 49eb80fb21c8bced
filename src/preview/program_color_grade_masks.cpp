#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "preview/program_color_grade.hpp"
#include "types/mask.hpp"
#include "types/mask_blend_code.hpp"

namespace tavik::preview {

namespace {

bool finite(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

std::optional<MaskCoverageSpec> mask_to_coverage_spec(const types::Mask& mask) {
    const auto& p = mask.params;
    if (!finite({p.feather, p.expansion}) || p.feather < 0 || !(p.opacity >= 0 && p.opacity <= 1)) {
        return std::nullopt;
    }
    MaskCoverageSpec spec;
    spec.opacity = p.opacity;
    spec.feather = p.feather;
    spec.expansion = p.expansion;
    spec.inverted = p.inverted;
    spec.mode = types::mask_blend_code(p.blend_mode);
    if (const auto* e = std::get_if<types::mask_shape::Ellipse>(&mask.shape)) {
        if (!finite({e->center_x, e->center_y, e->radius_x, e->radius_y})) return std::nullopt;
        spec.kind = 0;
        spec.x = e->center_x;
        spec.y = e->center_y;
        spec.width = e->radius_x;
        spec.height = e->radius_y;
    } else if (const auto* r = std::get_if<types::mask_shape::Rect>(&mask.shape)) {
        if (!finite({r->x, r->y, r->width, r->height})) return std::nullopt;
        spec.kind = 1;
        spec.x = r->x;
        spec.y = r->y;
        spec.width = r->width;
        spec.height = r->height;
    } else {
        const auto& points = std::get<types::mask_shape::FreeForm>(mask.shape).points;
        if (points.size() < 3) return std::nullopt;
        spec.kind = 2;
        spec.points.reserve(points.size() * 2);
        for (const auto& point : points) {
            if (!finite({point.x, point.y, point.in_x, point.in_y, point.out_x, point.out_y})) return std::nullopt;
            spec.points.push_back(point.x);
            spec.points.push_back(point.y);
        }
    }
    return spec;
}

GradeMaskPlane mask_coverage_plane(std::span<const MaskCoverageSpec> specs, std::uint32_t width,
                                   std::uint32_t height) {
    GradeMaskPlane plane;
    plane.width = width;
    plane.height = height;
    if (specs.empty() || width == 0 || height == 0) return plane;
    plane.coverage.resize(std::size_t(width) * height);
    const double w = width;
    const double h = height;
    for (std::uint32_t y = 0; y < height; ++y) {
        const double v = (y + 0.5) / h;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double u = (x + 0.5) / w;
            double value = 0;
            for (std::size_t i = 0; i < specs.size(); ++i) {
                const double c = coverage(specs[i], u, v, w, h);
                if (i == 0) {
                    value = specs[i].mode == 1 ? std::max(1 - c, 0.0) : c;
                    continue;
                }
                switch (specs[i].mode) {
                    case 1: value = std::max(value - c, 0.0); break;
                    case 2: value *= c; break;
                    default: value = std::min(value + c, 1.0); break;
                }
            }
            plane.coverage[std::size_t(y) * width + x] = float(value);
        }
    }
    return plane;
}

}  // namespace tavik::preview
