#pragma once
// The only changes the playback loop makes to the timeline playback anchor.
// Each acts on the anchor in the cell only while it still has the identity
// of the loop's copy, so an anchor a newer start or a stop put there is
// never touched; a poisoned cell changes nothing.

#include <optional>

#include "preview/monitors/program/playback/worker/events.hpp"
#include "preview/monitors/program/playback/worker/host.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {


void mark_anchor_stall(TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy, Instant at);
void record_anchor_presented(TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy,
                             double position_secs);
// The new started-at instant; none without a matching anchor.
std::optional<Instant> shift_anchor_after_stall(TimelinePlaybackAnchorCell& cell,
                                                const TimelinePlaybackAnchor& copy, Nanos stall);
bool current_anchor_owns_audio_clock(TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy);


// True when playback was disabled: the anchor taken out, its audio
// stopped and the page told. Never waits for the start gate.
bool self_disable_playback(PlaybackHost& host, TimelinePlaybackAnchorCell& cell, const TimelinePlaybackAnchor& copy,
                           PlaybackDiedReason reason);
bool disable_expected_anchor(PlaybackHost& host, TimelinePlaybackAnchorCell& cell,
                             const TimelinePlaybackAnchor& copy, PlaybackDiedReason reason);

}  // namespace tavik::commands::metal_preview::program::playback::worker
