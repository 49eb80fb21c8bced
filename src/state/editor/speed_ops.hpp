#pragma once
// The checks of a media clip's playback speed: supported values and
// keyframe order, room on the track for a retimed clip, enough source for a
// speed played over a fixed clip length, and a keyframe change of the speed
// curve that must leave a valid curve.

#include <expected>
#include <functional>
#include <vector>

#include "base/error.hpp"
#include "types/animation.hpp"
#include "types/clip/item.hpp"
#include "types/time.hpp"

namespace tavik::state::editor {

// A static speed within the supported range, or keyframes with valid,
// strictly increasing times and supported values.
std::expected<void, TavikError> validate_clip_speed(const types::AnimatableValue<double>& speed);

// The clip, ending at `new_out`, fits among the other clips of its track
// (`speed_change_overlap` otherwise).
std::expected<void, TavikError> validate_speed_placement(const std::vector<types::clip::ClipItem>& clips,
                                                         const types::clip::ClipItem& clip,
                                                         const types::Time& new_out);

// The source frames that `speed` consumes over `duration` at `fps` fit
// between `source_start` and `source_end`; keyframes stay within the clip.
std::expected<void, TavikError> validate_fixed_duration_speed(const types::AnimatableValue<double>& speed,
                                                              const types::Time& duration,
                                                              const types::Time& source_start,
                                                              const types::Time& source_end, double fps);

// A change of a speed curve's keyframe list (adding, removing, moving a key
// or changing its easing). Fails without changing the list's owner.
using SpeedKeyframeMutation =
    std::function<std::expected<void, TavikError>(std::vector<types::Keyframe<double>>& keys)>;

// Applies `mutation` to the speed as keyframes (a static speed becomes one
// key at 0) and keeps the result only when it is a valid speed.
std::expected<void, TavikError> apply_speed_keyframe_mutation(types::AnimatableValue<double>& speed,
                                                              const SpeedKeyframeMutation& mutation);

}  // namespace tavik::state::editor
