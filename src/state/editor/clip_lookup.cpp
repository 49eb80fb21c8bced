#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor {

std::optional<ClipPosition> find_clip(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (std::size_t t = 0; t < sequence.tracks.size(); ++t) {
        const auto& clips = sequence.tracks[t].clips;
        for (std::size_t c = 0; c < clips.size(); ++c) {
            if (clips[c].id() == clip_id) return ClipPosition{t, c};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> find_track(const types::Sequence& sequence, const utils::Uuid& track_id) {
    for (std::size_t t = 0; t < sequence.tracks.size(); ++t) {
        if (sequence.tracks[t].id == track_id) return t;
    }
    return std::nullopt;
}

std::string clip_not_found(const utils::Uuid& clip_id) { return "Clip not found: " + clip_id.to_string(); }

std::string track_not_found(const utils::Uuid& track_id) {
    return "Track not found: " + track_id.to_string();
}

}  // namespace tavik::state::editor
