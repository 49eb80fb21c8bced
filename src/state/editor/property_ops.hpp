#pragma once
// The clip property commands: speed (static, keyframed or a source ramp),
// reverse, opacity, volume and gain, transform, blend mode, enabled, label
// colour and freeze frame of one clip. Each checks that the clip's kind has
// the property, stores the new value and answers the inverse that puts the
// old one back; only the speed change moves clips and checks the lock.

#include "state/editor/edit_outcome.hpp"
#include "types/animation.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// The highest clip volume: a linear gain of about +30 dB.
inline constexpr double kMaxClipVolume = 31.6227766017;

// Every value (static or each keyframe's) limited to [0, kMaxClipVolume];
// keyframe times and easings are kept.
types::AnimatableValue<double> clamp_volume(const types::AnimatableValue<double>& value);

// Opacity as a fraction: a value above 1 is read as a percentage, and the
// result is limited to [0, 1]; keyframe times and easings are kept.
types::AnimatableValue<double> normalize_opacity(const types::AnimatableValue<double>& value);

// The eleven property kinds; any other kind is an `Internal` error.
EditOutcome dispatch_property(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
