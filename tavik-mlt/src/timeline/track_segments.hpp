#pragma once
// How a track's clips are grouped into playlists. MLT recounts every entry
// of a playlist on each append (mlt_playlist_virtual_refresh), so one
// playlist of n clips costs n²/2 entry visits to build: a long track is
// built as a playlist of segment playlists of a bounded size instead, which
// keeps compilation linear in the clip count.

#include <cstddef>
#include <vector>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::track_segments {

// Tracks of up to this many clips are one flat playlist; longer ones are cut
// into segments of at least this many clips.
inline constexpr std::size_t kSegmentClips = 96;

// A run of clips [first, end) of a track.
struct ClipRange {
    std::size_t first = 0;
    std::size_t end = 0;

    friend bool operator==(const ClipRange&, const ClipRange&) = default;
};

// The clip runs of the track's segments, or none when the track stays one
// flat playlist. A segment never ends inside a clip-edge transition (the
// mix needs both clips in one playlist). An adjustment clip's filters read
// the clip position and length that the playlists write on the frame, and
// the outermost one writes last: each adjustment clip is a segment of its
// own (its leading blank goes on the track's playlist, see
// `adjustment_alone`), so the segment's position is the clip's. A track
// whose adjustment clip is mixed into a neighbour stays flat.
std::vector<ClipRange> split(const TrackSpec& track, std::size_t segment_clips = kSegmentClips);

// Whether the range is one adjustment clip alone, the segment that must
// start on the clip's first frame.
bool adjustment_alone(const TrackSpec& track, ClipRange range);

}  // namespace tavik::mlt::timeline::track_segments
