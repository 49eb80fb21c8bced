#pragma once
// The time map of a speed ramp: source points (a source position and the
// speed wanted there, eased towards the next point) mapped to timeline time,
// and its projection onto an output frame grid as per-frame speed keyframes.
// The editor plans ramped clips with it and the render compiler replays the
// same clips with it, so its results depend on the points alone.
//
//   auto map = SpeedRampMap::create(clip.source_speed_points.value());
//   if (!map) return map.error();
//   double t = map->timeline_at(4.0);         // seconds after the first point
//   auto keys = map->project_on_grid(clip.source_in, clip.source_out, 250, clip.reverse, 25.0);
//
// Segment lengths are computed once, when the map is built; a lookup is a
// binary search and a bisection of 52 steps.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "types/animation.hpp"
#include "types/time.hpp"

namespace tavik::state::editor {

// The supported playback speeds, both ends included.
inline constexpr double kMinSpeed = 0.01;
inline constexpr double kMaxSpeed = 20.0;

// A finite speed within [kMinSpeed, kMaxSpeed].
bool is_supported_speed(double speed);

// The shape e(r) of a ramp segment's speed change at fraction r of its
// timeline length: the easing curves of keyframe sampling, with `hold`
// flat at 0 up to the next point.
double ramp_easing(const types::EasingType& easing, double r);

// E(r), the integral of e over [0, r]: exact for `linear` (r^2 / 2) and
// `hold` (0), a 64-interval Simpson sum for the curved easings.
double ramp_easing_integral(const types::EasingType& easing, double r);

class SpeedRampMap {
public:
    // One stretch between two consecutive points, in seconds.
    struct Segment {
        types::EasingType easing;  // of the segment's first point
        double source_start = 0;   // s0
        double source_end = 0;     // s1
        double timeline_start = 0; // T0: the lengths of the earlier segments
        double duration = 0;       // D: timeline length
        double speed_start = 0;    // V0
        double speed_end = 0;      // V1
        double mean_easing = 0;    // E(1)
    };

    // At least two points, ordered by strictly increasing source time (not
    // negative), each with a supported speed; Bezier easings with all four
    // controls in [0, 1]. The first failing point decides the message.
    static std::expected<SpeedRampMap, TavikError> create(std::span<const types::Keyframe<double>> points);

    // Timeline seconds (0 at the first point) at which source second `s`
    // plays. Before the first point and after the last the ramp continues
    // at the speed of that point.
    double timeline_at(double source) const;

    // The inverse: the source second playing at timeline second `t`.
    double source_at(double timeline) const;

    // One speed keyframe per output frame (linear, at the frame's start,
    // valued at the frame's average speed) so that `frames` frames at `fps`
    // play exactly the source window; backwards when `reversed`. Points on a
    // straight line with their neighbours are merged.
    std::expected<std::vector<types::Keyframe<double>>, TavikError> project_on_grid(
        const types::Time& window_start, const types::Time& window_end, std::uint64_t frames,
        bool reversed, double fps) const;

    const std::vector<Segment>& segments() const { return segments_; }

private:
    explicit SpeedRampMap(std::vector<Segment> segments) : segments_(std::move(segments)) {}

    std::vector<Segment> segments_;  // never empty
};

}  // namespace tavik::state::editor
