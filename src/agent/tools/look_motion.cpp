#include "agent/tools/look_motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik::commands::agent_tools::look_motion {

namespace {

std::vector<std::uint8_t> strip_tile(const Strip& strip, std::size_t x, std::size_t width) {
    std::vector<std::uint8_t> out;
    out.reserve(width * strip.height * 4);
    for (std::size_t y = 0; y < strip.height; ++y) {
        const std::size_t at = (y * strip.width + x) * 4;
        if (at + width * 4 > strip.rgba.size()) break;
        out.insert(out.end(), strip.rgba.begin() + at, strip.rgba.begin() + at + width * 4);
    }
    return out;
}

}  // namespace

std::vector<double> strip_changes(const Strip& strip, std::size_t tiles) {
    std::vector<double> changes;
    if (tiles < 2) return changes;
    const std::size_t tw = strip.width / tiles;
    const std::size_t w = strip.width;
    for (std::size_t i = 1; i < tiles; ++i) {
        const std::size_t px = std::min((i - 1) * tw, w);
        const std::size_t cx = std::min(i * tw, w);
        const auto previous = strip_tile(strip, px, std::min(tw, w - px));
        const auto current = strip_tile(strip, cx, std::min(tw, w - cx));
        const std::size_t n = std::min(previous.size(), current.size());
        std::uint64_t sum = 0;
        for (std::size_t b = 0; b < n; ++b) sum += previous[b] > current[b] ? previous[b] - current[b] : current[b] - previous[b];
        const std::size_t count = previous.size() <= 1 ? 1 : previous.size();
        changes.push_back(double(sum) / double(count));
    }
    return changes;
}

std::vector<double> motion_times(const std::vector<double>& changes, std::size_t n, double span, double last) {
    if (!(std::isfinite(span) && span > 0) || !std::isfinite(last)) return {0.0};
    const std::size_t k = changes.size();
    double total_change = 0;
    for (const double c : changes) total_change += c;
    double even = total_change > 0 ? total_change / 2 : 1;
    const double steps = n >= 3 ? double(n - 1) : 1.0;
    double cap = (total_change + even) / steps;
    if (k == 0) {
        cap = 1 / steps;
        even = 1;
    } else {
        for (int pass = 0; pass < 32; ++pass) {
            double capped = 0;
            for (const double c : changes) capped += std::min(c, cap);
            cap = (capped + even) / steps;
        }
    }
    std::vector<double> q(k + 2);
    q[0] = 0;
    for (std::size_t i = 0; i < k; ++i) q[i + 1] = span * (double(i) + 0.5) / double(k + 1);
    q[k + 1] = last;
    for (std::size_t i = 0; i + 1 < q.size(); ++i) q[i + 1] = std::clamp(q[i + 1], q[i], std::max(last, q[i]));
    const double rate = even / std::max(last, std::numeric_limits<double>::epsilon());
    std::vector<double> curve(k + 2);
    curve[0] = 0;
    curve[1] = rate * (q[1] - q[0]);
    for (std::size_t j = 0; j < k; ++j) curve[j + 2] = curve[j + 1] + std::min(changes[j], cap) + rate * (q[j + 2] - q[j + 1]);
    const double whole = curve.back();
    std::vector<double> times;
    times.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double target = whole * double(i) / steps;
        const auto below = static_cast<std::size_t>(std::lower_bound(curve.begin(), curve.end(), target) - curve.begin());
        const std::size_t m = std::clamp<std::size_t>(below, 1, q.size() - 1);
        const double f = curve[m - 1] < curve[m] ? (target - curve[m - 1]) / (curve[m] - curve[m - 1]) : 1.0;
        times.push_back(q[m - 1] + f * (q[m] - q[m - 1]));
    }
    return times;
}

}  // namespace tavik::commands::agent_tools::look_motion
