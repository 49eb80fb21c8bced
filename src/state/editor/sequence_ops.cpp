#include "state/editor/sequence_ops.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

namespace tavik::state::editor {

void sort_clips(std::vector<types::clip::ClipItem>& clips) {
    std::stable_sort(clips.begin(), clips.end(), [](const auto& a, const auto& b) {
        return a.timeline_in() < b.timeline_in();
    });
}

bool validate_no_overlap(const std::vector<types::clip::ClipItem>& clips, const types::Time& start,
                         const types::Time& end, const std::optional<utils::Uuid>& exclude) {
    const double s = start.to_seconds() + 0.001;
    const double e = end.to_seconds() - 0.001;
    for (const auto& clip : clips) {
        if (exclude && clip.id() == *exclude) continue;
        if (e > clip.timeline_in().to_seconds() && s < clip.timeline_out().to_seconds()) return false;
    }
    return true;
}

std::pair<types::Time, types::Time> conform_range(const types::Time& start, const types::Time& end,
                                                  double fps) {
    auto snapped_start = types::Time::from_frames(start.to_frames(fps), fps);
    auto snapped_end = types::Time::from_frames(end.to_frames(fps), fps);
    if (start < end && !(snapped_start < snapped_end)) {
        snapped_end = snapped_start + types::Time::from_frames(1, fps);
    }
    return {snapped_start, snapped_end};
}

}  // namespace tavik::state::editor
