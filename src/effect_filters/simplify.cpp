#include "effect_filters/simplify.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace tavik::mlt_engine::compiler {
namespace {

bool near(double a, double b) {
    return std::abs(a - b) <= 1e-12 * std::max({std::abs(a), std::abs(b), 1.0});
}

std::array<double, 1> channels(const mlt::timeline::AutomationPoint& p) { return {p.value}; }
std::array<double, 11> channels(const mlt::timeline::VideoTransformPoint& p) { return p.as_array(); }

// Greedy collinearity test: a dropped entry does not move the anchor, so a
// slow drift is kept once it leaves the tolerance against the last kept one.
template <class P>
std::vector<P> simplify(std::vector<P> points) {
    if (points.size() < 3) return points;
    std::vector<P> out;
    out.reserve(points.size());
    out.push_back(points.front());
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const P& last = out.back();
        const P& next = points[i + 1];
        // Unsigned 32-bit differences, as the frames are; out-of-order input
        // wraps rather than dividing by a negative span.
        const double span = static_cast<double>(static_cast<std::uint32_t>(next.frame - last.frame));
        const double f = static_cast<double>(static_cast<std::uint32_t>(points[i].frame - last.frame)) / span;
        const auto a = channels(last);
        const auto b = channels(next);
        const auto v = channels(points[i]);
        bool predicted = true;
        for (std::size_t c = 0; c < v.size() && predicted; ++c) {
            predicted = near(v[c], a[c] + (b[c] - a[c]) * f);
        }
        if (!predicted) out.push_back(points[i]);
    }
    out.push_back(points.back());
    return out;
}

}  // namespace

std::vector<mlt::timeline::AutomationPoint> simplify_linear_samples(
    std::vector<mlt::timeline::AutomationPoint> points) {
    return simplify(std::move(points));
}

std::vector<mlt::timeline::VideoTransformPoint> simplify_transform_points(
    std::vector<mlt::timeline::VideoTransformPoint> points) {
    return simplify(std::move(points));
}

}  // namespace tavik::mlt_engine::compiler
