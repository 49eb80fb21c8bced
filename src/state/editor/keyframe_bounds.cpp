#include "state/editor/keyframe_bounds.hpp"

#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor::keyframe_bounds {

std::optional<types::clip::ClipItem> snapshot(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const auto found = find_clip(sequence, clip_id);
    if (!found) return std::nullopt;
    return sequence.tracks[found->track].clips[found->clip];
}

void finish(types::Sequence&, std::vector<types::clip::ClipItem>, InverseList&) {}

}  // namespace tavik::state::editor::keyframe_bounds
