#pragma once
// Small timelines for the descriptor tests: times in whole milliseconds and
// tracks of given clips.

#include <cstdint>
#include <utility>
#include <vector>

#include "types/time.hpp"
#include "types/track.hpp"

namespace tavik::preview::descriptor::testing {

inline types::Time secs(double s) { return types::Time{static_cast<std::int64_t>(s * 1000), 1000}; }

inline types::Track track(std::vector<types::clip::ClipItem> clips, types::TrackType type = types::TrackType::Video,
                          bool visible = true) {
    types::Track t;
    t.track_type = type;
    t.is_visible = visible;
    t.clips = std::move(clips);
    return t;
}

}  // namespace tavik::preview::descriptor::testing
