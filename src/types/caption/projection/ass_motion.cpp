#include "types/caption/projection/ass_motion.hpp"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "utils/exact_fraction.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::types::caption::projection::ass_motion {
namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr std::uint32_t kTicks = utils::exact_fraction::kTicksPerSecond;

struct Point {
    double x = 0;
    double y = 0;
};

Position percent(Point p, double play_res_x, double play_res_y) {
    return Position{DimensionValue::percent(p.x / play_res_x * 100.0),
                    DimensionValue::percent(p.y / play_res_y * 100.0)};
}

Point lerp(Point a, Point b, double f) { return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}; }

// The smaller and larger of \move's t1 and t2.
std::pair<double, double> ordered(std::pair<double, double> times) {
    return times.first <= times.second ? times : std::pair{times.second, times.first};
}

}  // namespace

Time keyframe_time_from_ms(double ms) {
    const auto ticks = utils::truncate_saturating<std::int64_t>(std::round(ms / 1000.0 * kTicks));
    if (ticks == 0) return Time{0, 1};
    // The magnitude in unsigned arithmetic: |INT64_MIN| does not fit signed.
    const std::uint64_t magnitude = ticks < 0 ? 0 - static_cast<std::uint64_t>(ticks)
                                              : static_cast<std::uint64_t>(ticks);
    const std::uint64_t g = std::gcd(magnitude, std::uint64_t{kTicks});
    return Time{ticks / static_cast<std::int64_t>(g), static_cast<std::uint32_t>(kTicks / g)};
}

AnimatableValue<Position> animated_or_static(std::vector<Keyframe<Position>> keyframes) {
    assert(!keyframes.empty());
    const Position& first = keyframes.front().value;
    for (const Keyframe<Position>& k : keyframes) {
        if (!(k.value == first)) return Animated<Position>{std::move(keyframes)};
    }
    return Static<Position>{first};
}

AnimatableValue<Position> project_ass_placement(const inline_tags::AssPlacement& placement,
                                                const Time& duration, double play_res_x,
                                                double play_res_y) {
    const auto at = [&](Point p) { return percent(p, play_res_x, play_res_y); };
    if (const auto* pos = std::get_if<inline_tags::AssPos>(&placement)) {
        return Static<Position>{at({pos->x, pos->y})};
    }
    const auto& move = std::get<inline_tags::AssMove>(placement);
    const Point start{move.x1, move.y1};
    const Point end{move.x2, move.y2};

    double d = duration.to_seconds() * 1000.0;
    if (std::isnan(d) || d < 0) d = 0;

    // The movement window in cue-local milliseconds.
    double s = 0;
    double e = d;
    if (move.times) {
        const auto [lo, hi] = ordered(*move.times);
        if (lo > 0 || hi > 0) {
            s = lo;
            e = hi;
        }
    }
    const bool still = std::abs(e - s) < kEpsilon;
    const auto point_at = [&](double t) {
        if (t <= s) return start;
        if (t >= e || still) return end;
        return lerp(start, end, (t - s) / (e - s));
    };
    const auto keyframe = [&](double ms, Point p) {
        return Keyframe<Position>{keyframe_time_from_ms(ms), at(p), easing::Linear{}};
    };

    if (d > 0 && !still) {
        std::vector<double> samples{0};
        if (s > 0 && s < d) samples.push_back(s);
        if (e > 0 && e < d) samples.push_back(e);
        samples.push_back(d);
        std::vector<Keyframe<Position>> keyframes;
        keyframes.reserve(samples.size());
        std::optional<double> last;
        for (double t : samples) {
            if (last && std::abs(t - *last) < kEpsilon) continue;
            last = t;
            keyframes.push_back(keyframe(t, point_at(t)));
        }
        return animated_or_static(std::move(keyframes));
    }
    if (d > 0) {
        // A jump from start to end at s.
        if (move.times && s < 0) return Static<Position>{at(end)};
        if (s >= d) return Static<Position>{at(start)};
        return animated_or_static({keyframe(0, start), keyframe(s, start), keyframe(s, end), keyframe(d, end)});
    }
    // A cue without length shows the point reached at its only instant, 0.
    if (!move.times) return Static<Position>{at(start)};
    auto [lo, hi] = ordered(*move.times);
    if (lo <= 0 && hi <= 0) lo = 0;
    if (lo >= 0) return Static<Position>{at(start)};
    if (std::abs(hi - lo) >= kEpsilon) return Static<Position>{at(lerp(start, end, (0 - lo) / (hi - lo)))};
    return Static<Position>{at(end)};
}

}  // namespace tavik::types::caption::projection::ass_motion
