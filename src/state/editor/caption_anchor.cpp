#include "state/editor/caption_anchor.hpp"

namespace tavik::state::editor::caption_anchor {

std::optional<ClipTimeMap> ClipTimeMap::build(const types::clip::Clip&, double) { return std::nullopt; }
std::optional<std::pair<double, double>> ClipTimeMap::timeline_range(double, double) const {
    return std::nullopt;
}
std::optional<std::pair<double, double>> ClipTimeMap::source_range(double, double) const {
    return std::nullopt;
}
double ClipTimeMap::timeline_frames_for(double) const { return 0; }
double ClipTimeMap::consumed_for(double) const { return 0; }

void sync_linked_caption_cues(types::Sequence&) {}

std::optional<types::caption::cue_anchor::LinkedToClip> anchor_for_timeline_range(
    const types::Sequence&, const utils::Uuid&, const types::Time&, const types::Time&) {
    return std::nullopt;
}

InverseList shift_absolute_cues(types::Sequence&, const types::Time&, const types::Time&) { return {}; }

}  // namespace tavik::state::editor::caption_anchor
