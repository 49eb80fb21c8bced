#pragma once
// Speed ramps on media clips: planning how long a ramped clip lasts and
// which per-frame speeds play exactly its source range, previewing that
// length, and applying a ramp to a clip (with or without rippling the
// clips after it).

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/animation.hpp"
#include "types/clip/media.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

struct SpeedRampPlan {
    std::vector<types::Keyframe<double>> keyframes;  // the clip's new speed, one key per frame at most
    types::Time duration;                            // whole frames of the sequence
};

// The ramp of `points` over the clip's source range at `fps` frames per
// second (at least one frame).
std::expected<SpeedRampPlan, TavikError> plan(const types::clip::Clip& clip,
                                              std::span<const types::Keyframe<double>> points, double fps);

// (track index, clip index) of the clip a ramp may change: on an unlocked
// video track.
std::expected<std::pair<std::size_t, std::size_t>, TavikError> target_indices(
    const std::vector<types::Track>& tracks, const utils::Uuid& clip_id);

// The plan for a clip of the sequence, changing nothing.
std::expected<SpeedRampPlan, TavikError> speed_ramp_duration(const types::Sequence& sequence,
                                                             const utils::Uuid& clip_id,
                                                             std::span<const types::Keyframe<double>> points);

// Gives the clip the planned speed and length and keeps the points. With
// `ripple` the clips after it (and their linked partners' tracks) move by
// the change of length; without it the new length must fit on the track.
EditOutcome apply_source_speed_points(types::Sequence& sequence, const utils::Uuid& clip_id,
                                      std::span<const types::Keyframe<double>> points, bool ripple);

}  // namespace tavik::state::editor
