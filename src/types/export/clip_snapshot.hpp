#pragma once
// One timeline clip alone, for a render of its own: the snapshot keeps the
// chosen video clip and its linked audio, shifted to start at zero, and
// nothing else. What such a copy cannot reproduce exactly (a blend with
// lower layers, an adjustment layer above, transitions, automation through
// time remapping, crops of processed audio) is refused with the obstacle's
// name rather than approximated.

#include <string>

#include "base/error.hpp"
#include "types/animation.hpp"
#include "types/clip/media.hpp"
#include "types/export/snapshot.hpp"
#include "types/time.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::export_ {

// Trims converted through a speed other than 1 land on this grid (1/300300 s).
inline constexpr std::uint32_t kSourceTimeQuantum = 300300;

// The snapshot reduced to the clip `clip_id` and its linked audio. Every
// refusal is EditRejected.
Result<SequenceSnapshot> isolate_timeline_clip(SequenceSnapshot snapshot, const utils::Uuid& clip_id);

// Whether `clip`'s bounds and media let it be rendered alone.
Result<void> validate_clip_source(const SequenceSnapshot& snapshot, const clip::Clip& clip,
                                  bool require_video);

// Moves a track's volume keyframes back by `origin`, when the clip's own
// timing lets them follow it exactly.
Result<void> rebase_track_volume(AnimatableValue<double>& volume, const clip::Clip& clip,
                                 const Time& origin);

TavikError unsupported(std::string message);

}  // namespace tavik::types::export_
