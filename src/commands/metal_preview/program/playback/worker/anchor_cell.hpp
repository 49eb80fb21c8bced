#pragma once
// How the playback loop reads and changes the timeline playback anchor:
// under the cell's mutex, never when a failed holder left it poisoned.

#include <mutex>
#include <optional>

#include "preview/timeline_playback_anchor.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

using preview::TimelinePlaybackAnchor;
using preview::TimelinePlaybackAnchorCell;

// A stall shift or a newer start changes the identity.
inline bool same_identity(const TimelinePlaybackAnchor& a, const TimelinePlaybackAnchor& b) {
    return a.started_at == b.started_at && a.mode_epoch == b.mode_epoch;
}

// The effects flag every program audio call of the loop passes.
inline bool audio_effects(const TimelinePlaybackAnchor& anchor) {
    return anchor.effects || anchor.compare_split.has_value();
}

// Runs `work` on the anchor slot under the mutex; false when poisoned. A
// `work` that throws leaves the cell poisoned.
template <class Work>
bool with_anchor(TimelinePlaybackAnchorCell& cell, Work&& work) {
    std::unique_lock held(cell.mutex);
    if (cell.poisoned) return false;
    try {
        work(cell.anchor);
    } catch (...) {
        cell.poisoned = true;
        throw;
    }
    return true;
}

inline std::optional<TimelinePlaybackAnchor> copy_anchor(TimelinePlaybackAnchorCell& cell) {
    std::optional<TimelinePlaybackAnchor> out;
    with_anchor(cell, [&](std::optional<TimelinePlaybackAnchor>& anchor) { out = anchor; });
    return out;
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
