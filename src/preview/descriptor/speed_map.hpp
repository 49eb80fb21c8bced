#pragma once
// A clip's timeline time mapped to the source time it shows: freeze frame,
// constant speed, speed ramps (keyframed speed, prepared as a SpeedMap) and
// reverse.
//
//   auto map = SpeedMap::from_points({{0, 1}, {2, 0.5}});
//   double source = resolve_source_time(clip, 1.25);   // seconds in the media

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "types/animation.hpp"

namespace tavik::types::clip {
struct Clip;
}

namespace tavik::preview::descriptor {

// One stretch of a ramp: source seconds [source_start, source_end] shown at
// timeline_per_source timeline seconds per source second from timeline_start.
struct SpeedSegment {
    double source_start = 0;
    double source_end = 0;
    double timeline_start = 0;
    double timeline_per_source = 0;
    friend bool operator==(const SpeedSegment&, const SpeedSegment&) = default;
};

// Positions are source seconds (the speed keyframes' times); timeline
// positions are seconds from the clip's start.
struct SpeedMap {
    std::vector<SpeedSegment> segments;
    double first_position = 0;
    double first_speed = 0;
    double last_position = 0;
    double last_speed = 0;
    double timeline_total = 0;

    // Each pair of neighbouring points cut into 8 parts of linearly changing
    // speed (at least 0.001); nothing for fewer than two usable points.
    static std::optional<SpeedMap> from_points(std::span<const std::pair<double, double>> points);
    static std::optional<SpeedMap> from_keyframes(std::span<const types::Keyframe<double>> keyframes);

    // Source distance for a timeline offset, and its inverse.
    double source_at(double timeline_offset) const;
    double timeline_at(double source_distance) const;
};

// The source position in seconds that the clip shows `offset` seconds after
// its start.
double resolve_source_time(const types::clip::Clip& clip, double offset);

}  // namespace tavik::preview::descriptor
