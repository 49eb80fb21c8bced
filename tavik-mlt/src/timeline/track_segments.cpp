#include "tavik-mlt/src/timeline/track_segments.hpp"

#include <algorithm>

namespace tavik::mlt::timeline::track_segments {

std::vector<ClipRange> split(const TrackSpec& track, std::size_t segment_clips) {
    const std::size_t count = track.clips.size();
    if (segment_clips == 0 || count <= segment_clips) return {};
    // joined[e]: a transition mixes clip e into clip e + 1.
    std::vector<bool> joined(count, false);
    for (const TrackTransitionSpec& transition : track.transitions) {
        if (transition.edge < count) joined[static_cast<std::size_t>(transition.edge)] = true;
    }
    const auto adjustment = [&](std::size_t c) { return track.clips[c].source.is<clip_source::Adjustment>(); };
    std::vector<ClipRange> ranges;
    std::size_t first = 0;
    for (std::size_t c = 1; c < count; ++c) {
        const bool isolate = adjustment(c) || adjustment(c - 1);
        if (isolate && joined[c - 1]) return {};
        if (isolate || (c - first >= segment_clips && !joined[c - 1])) {
            ranges.push_back({first, c});
            first = c;
        }
    }
    ranges.push_back({first, count});
    return ranges;
}

bool adjustment_alone(const TrackSpec& track, ClipRange range) {
    return range.end == range.first + 1 && range.first < track.clips.size() &&
           track.clips[range.first].source.is<clip_source::Adjustment>();
}

}  // namespace tavik::mlt::timeline::track_segments
