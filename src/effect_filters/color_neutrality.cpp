#include "effect_filters/color_neutrality.hpp"

#include <algorithm>
#include <cmath>

namespace tavik::mlt_engine::compiler {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

bool unit_interval(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

template <class OnCurve>
bool every_point(const types::Curve& curve, OnCurve on_curve) {
    return curve_has_full_valid_domain(curve) && std::ranges::all_of(curve.points, on_curve);
}

bool on_diagonal(const types::CurvePoint& p) { return std::abs(p.x - p.y) <= kEpsilon; }
bool on_middle_line(const types::CurvePoint& p) { return std::isfinite(p.y) && std::abs(p.y - 0.5) <= kEpsilon; }
bool no_change(double v) { return std::isfinite(v) && std::abs(v) <= kEpsilon; }

}  // namespace

bool curve_has_full_valid_domain(const types::Curve& curve) {
    const auto& points = curve.points;
    if (points.size() < 2) return false;
    const double first = points.front().x;
    const double last = points.back().x;
    if (!std::isfinite(first) || std::abs(first) > kEpsilon) return false;
    if (!std::isfinite(last) || std::abs(last - 1) > kEpsilon) return false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (!unit_interval(points[i].x) || !unit_interval(points[i].y)) return false;
        if (i > 0 && !(points[i].x > points[i - 1].x)) return false;
    }
    return true;
}

bool rgb_curves_are_semantically_neutral(const std::optional<types::RgbCurves>& curves) {
    if (!curves) return true;
    for (const types::Curve* curve : {&curves->master, &curves->red, &curves->green, &curves->blue}) {
        if (!every_point(*curve, on_diagonal)) return false;
    }
    return true;
}

bool hue_sat_curves_are_semantically_neutral(const std::optional<types::HueSatCurves>& curves) {
    if (!curves) return true;
    for (const types::Curve* curve : {&curves->hue_vs_hue, &curves->hue_vs_sat, &curves->hue_vs_luma,
                                      &curves->luma_vs_sat, &curves->sat_vs_sat}) {
        if (!every_point(*curve, on_middle_line)) return false;
    }
    return true;
}

bool hsl_secondary_is_semantically_neutral(const std::optional<types::HslSecondary>& hsl) {
    if (!hsl) return true;
    return no_change(hsl->hue_shift) && no_change(hsl->saturation) && no_change(hsl->lightness);
}

}  // namespace tavik::mlt_engine::compiler
