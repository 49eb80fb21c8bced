#pragma once
// What the graphic anchor tests share: numbered identifiers and a video track
// made of given clips.

#include <string>
#include <utility>
#include <vector>

#include "types/track.hpp"
#include "utils/uuid.hpp"

namespace tavik::graphic_anchor {

inline utils::Uuid id(int n) { return *utils::Uuid::parse("00000000-0000-4000-8000-" + std::to_string(100000000000 + n)); }

inline types::Track video_track(std::vector<types::clip::Clip> clips) {
    types::Track track;
    track.track_type = types::TrackType::Video;
    for (auto& c : clips) track.clips.emplace_back(std::move(c));
    return track;
}

}  // namespace tavik::graphic_anchor
