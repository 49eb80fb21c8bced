#include "tavik-mlt/src/timeline/track_segments.hpp"

#include <algorithm>

namespace tavik::mlt::timeline::track_segments {

std::vector<ClipRange> split(const TrackSpec& track, std::size_t segment_clips) {
    const std::size_t count = track.clips.size();
    if (segment_clips == 0 || count <= segment_clips) return {};
    if (std::ranges::any_of(track.clips, [](const ClipSpec& clip) {
            return clip.source.is<clip_source::Adjustment>();
        })) {
        return {};
    }
    // joined[e]: a transition mixes clip e into clip e + 1.
    std::vector<bool> joined(count, false);
    for (const TrackTransitionSpec& transition : track.transitions) {
        if (transition.edge < count) joined[static_cast<std::size_t>(transition.edge)] = true;
    }
    std::vector<ClipRange> ranges;
    std::size_t first = 0;
    for (std::size_t c = 1; c < count; ++c) {
        if (c - first >= segment_clips && !joined[c - 1]) {
            ranges.push_back({first, c});
            first = c;
        }
    }
    ranges.push_back({first, count});
    return ranges;
}

}  // namespace tavik::mlt::timeline::track_segments
