#pragma once
// The effect commands: a clip's colour grade, video effects, masks, audio
// effects, audio source range and the audio remix (a stretch of the clip to
// a target length), and the keyframe commands, which go on to keyframe_ops.
//
// Each command finds one clip, checks that its kind (and for the two adding
// commands its track) carries the lane it edits, changes the lane and
// answers the inverse that puts the lane back. Every check runs before the
// first change. A video effect the clip's own grade or transform can express
// is folded into them instead of joining the effect list.

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Applies one effect or keyframe command; any other kind is an `Internal`
// error.
EditOutcome dispatch_effect(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
