#include "effect_filters/color_filters/curves.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "effect_filters/color_neutrality.hpp"

namespace tavik::mlt_engine::compiler::color_filters {

namespace {

namespace vf = mlt::timeline::video_filter;

MltCompileError invalid_curve(std::string_view name, std::string_view context) {
    return compile_error_kind::InvalidColorCurve{
        std::string(context),
        std::string(name) + " must contain finite 0..1 points from x=0 through x=1 in strictly increasing order"};
}

// Tangents at the knots: averaged secants, flattened at local extrema and
// scaled back wherever a cubic segment would overshoot (Fritsch–Carlson).
std::vector<double> monotone_tangents(const std::vector<types::CurvePoint>& p) {
    const std::size_t n = p.size();
    std::vector<double> d(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (p[i + 1].y - p[i].y) / (p[i + 1].x - p[i].x);
    std::vector<double> m(n);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (std::abs(d[i]) < 1e-10) {
            m[i] = 0;
            m[i + 1] = 0;
            continue;
        }
        const double a = m[i] / d[i];
        const double b = m[i + 1] / d[i];
        const double r = a * a + b * b;
        if (r > 9) {
            const double t = 3 / std::sqrt(r);
            m[i] = t * a * d[i];
            m[i + 1] = t * b * d[i];
        }
    }
    return m;
}

template <class Curves, std::size_t N>
CompileResult<std::array<std::vector<double>, N>> sample_all(
    const Curves& curves, const std::array<std::pair<const types::Curve Curves::*, std::string_view>, N>& named,
    std::string_view owner) {
    std::array<std::vector<double>, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto sampled = sample_monotone_curve(curves.*(named[i].first), named[i].second, owner);
        if (!sampled) return std::unexpected(std::move(sampled.error()));
        out[i] = std::move(*sampled);
    }
    return out;
}

}  // namespace

CompileResult<std::vector<double>> sample_monotone_curve(const types::Curve& curve, std::string_view name,
                                                         std::string_view context) {
    constexpr double kEpsilon = 0x1p-52;
    const auto& p = curve.points;
    const std::size_t n = p.size();
    const auto unit = [](double v) { return std::isfinite(v) && v >= 0 && v <= 1; };
    if (n < 2) return std::unexpected(invalid_curve(name, context));
    if (!std::isfinite(p.front().x) || std::abs(p.front().x) > kEpsilon) return std::unexpected(invalid_curve(name, context));
    if (!std::isfinite(p.back().x) || std::abs(p.back().x - 1) > kEpsilon) return std::unexpected(invalid_curve(name, context));
    for (std::size_t i = 0; i < n; ++i) {
        if (!unit(p[i].x) || !unit(p[i].y)) return std::unexpected(invalid_curve(name, context));
        if (i > 0 && !(p[i].x > p[i - 1].x)) return std::unexpected(invalid_curve(name, context));
    }

    const std::vector<double> m = monotone_tangents(p);
    std::vector<double> out;
    out.reserve(kCurveSamples);
    std::size_t k = 0;
    for (std::size_t i = 0; i < kCurveSamples; ++i) {
        const double x = static_cast<double>(i) / 255.0;
        while (k + 1 < n - 1 && x > p[k + 1].x) ++k;
        const double h = p[k + 1].x - p[k].x;
        const double t = std::clamp((x - p[k].x) / h, 0.0, 1.0);
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double y = (2 * t3 - 3 * t2 + 1) * p[k].y + h * (t3 - 2 * t2 + t) * m[k] +
                         (3 * t2 - 2 * t3) * p[k + 1].y + h * (t3 - t2) * m[k + 1];
        // With the corrected tangents each segment runs monotonically from
        // one knot value to the other, so this bound changes nothing in exact
        // arithmetic; it removes the rounding wobble of the four-term sum
        // (a flat stretch would otherwise dip an ulp below its value).
        const double low = std::min(p[k].y, p[k + 1].y);
        const double high = std::max(p[k].y, p[k + 1].y);
        out.push_back(std::clamp(std::clamp(y, low, high), 0.0, 1.0));
    }
    return out;
}

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_rgb_curves_filter(
    const types::ColorOps& color_ops, std::string_view owner) {
    if (!color_ops.rgb_curves || rgb_curves_are_semantically_neutral(color_ops.rgb_curves)) return std::nullopt;
    using C = types::RgbCurves;
    static constexpr std::array<std::pair<const types::Curve C::*, std::string_view>, 4> kNamed{{
        {&C::master, "master"}, {&C::red, "red"}, {&C::green, "green"}, {&C::blue, "blue"}}};
    auto tables = sample_all(*color_ops.rgb_curves, kNamed, owner);
    if (!tables) return std::unexpected(std::move(tables.error()));
    auto& t = *tables;
    return vf::RgbCurves{std::move(t[0]), std::move(t[1]), std::move(t[2]), std::move(t[3])};
}

CompileResult<std::optional<mlt::timeline::VideoFilterSpec>> compile_hue_sat_curves_filter(
    const types::ColorOps& color_ops, std::string_view owner) {
    if (!color_ops.hue_sat_curves || hue_sat_curves_are_semantically_neutral(color_ops.hue_sat_curves)) {
        return std::nullopt;
    }
    using C = types::HueSatCurves;
    static constexpr std::array<std::pair<const types::Curve C::*, std::string_view>, 5> kNamed{{
        {&C::hue_vs_sat, "hue_vs_sat"},
        {&C::hue_vs_hue, "hue_vs_hue"},
        {&C::hue_vs_luma, "hue_vs_luma"},
        {&C::luma_vs_sat, "luma_vs_sat"},
        {&C::sat_vs_sat, "sat_vs_sat"}}};
    auto tables = sample_all(*color_ops.hue_sat_curves, kNamed, owner);
    if (!tables) return std::unexpected(std::move(tables.error()));
    auto& t = *tables;
    return vf::HueSaturationCurves{std::move(t[0]), std::move(t[1]), std::move(t[2]), std::move(t[3]),
                                   std::move(t[4])};
}

}  // namespace tavik::mlt_engine::compiler::color_filters
