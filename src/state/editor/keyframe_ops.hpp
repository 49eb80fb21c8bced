#pragma once
// Single-keyframe edits of a media clip's animated properties: adding,
// removing and moving keyframes, and changing one keyframe's easing.
//
//   auto inverse = run_keyframe_mutation(sequence, clip_id, KeyframeProp::Opacity,
//                                        keyframe_mutation::Add{sec(2), 0.5});
//   // opacity was static 0.8: it is now [0 s: 0.8, 2 s: 0.5]; the inverse
//   // is SetClipOpacity with the static 0.8.
//
// A static property becomes a one-keyframe animation at clip time 0 before
// its first keyframe edit. Keyframes are matched by exact time. Every edit
// works on a copy of the property and stores it only when it succeeded, so
// a refusal leaves the clip untouched; the inverse is the whole previous
// property value.

#include <cstddef>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "types/command_types.hpp"
#include "base/error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/animation.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

namespace keyframe_mutation {
struct Add {
    types::Time time;
    commands::sequence::KeyframeValue value;
};
struct Remove {
    types::Time time;
};
struct Move {
    types::Time old_time;
    types::Time new_time;
    std::optional<commands::sequence::KeyframeValue> new_value;
};
}  // namespace keyframe_mutation

using KeyframeMutation = std::variant<keyframe_mutation::Add, keyframe_mutation::Remove, keyframe_mutation::Move>;

// The whole of AddKeyframe, RemoveKeyframe and MoveKeyframe on one property
// of a media clip; exactly one inverse command.
EditOutcome run_keyframe_mutation(types::Sequence& sequence, const utils::Uuid& clip_id,
                                  commands::sequence::KeyframeProp property, const KeyframeMutation& mutation);

// One mutation of a list of number keyframes, in place; on a refusal the
// list is unchanged.
std::expected<void, TavikError> apply_f64_mutation(std::vector<types::Keyframe<double>>& keyframes,
                                                    const KeyframeMutation& mutation);

// The keyframe list of an animated value, or "{name} is not animated".
template <class T>
std::expected<std::vector<types::Keyframe<T>>*, TavikError> get_animated_keyframes_mut(
    types::AnimatableValue<T>& value, std::string_view name) {
    if (auto* animated = std::get_if<types::Animated<T>>(&value)) return &animated->keyframes;
    return std::unexpected(TavikError::edit_rejected(std::string(name) + " is not animated"));
}

// Puts `easing` into keyframe `index` and answers the easing it had, or
// "Keyframe index {} out of range (count: {})".
template <class T>
std::expected<types::EasingType, TavikError> swap_easing(std::vector<types::Keyframe<T>>& keyframes,
                                                         std::size_t index, types::EasingType easing) {
    if (index >= keyframes.size()) {
        return std::unexpected(TavikError::edit_rejected("Keyframe index " + std::to_string(index) +
                                                         " out of range (count: " +
                                                         std::to_string(keyframes.size()) + ")"));
    }
    std::swap(keyframes[index].easing, easing);
    return easing;
}

// SetKeyframeEasing on a media clip; one inverse SetKeyframeEasing with the
// old easing.
EditOutcome set_keyframe_easing(types::Sequence& sequence, const commands::edit::SetKeyframeEasing& command);

}  // namespace tavik::state::editor
