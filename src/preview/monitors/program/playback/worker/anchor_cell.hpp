#pragma once
// How the playback loop reads and changes the timeline playback anchor:
// under the cell's lock, never when a failed holder left it poisoned.

#include <optional>

#include "preview/playback_anchor.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

using preview::TimelinePlaybackAnchor;
using preview::TimelinePlaybackAnchorCell;

inline bool same_identity(const TimelinePlaybackAnchor& a, const TimelinePlaybackAnchor& b) {
    return a.same_identity(b);
}

inline bool audio_effects(const TimelinePlaybackAnchor& anchor) { return anchor.audio_effects(); }

// Runs `work` on the anchor slot under the lock; false when poisoned. A
// `work` that throws leaves the cell poisoned.
template <class Work>
bool with_anchor(TimelinePlaybackAnchorCell& cell, Work&& work) {
    return cell.with(std::forward<Work>(work));
}

inline std::optional<TimelinePlaybackAnchor> copy_anchor(TimelinePlaybackAnchorCell& cell) { return cell.copy(); }

}  // namespace tavik::commands::metal_preview::program::playback::worker
