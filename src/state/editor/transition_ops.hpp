#pragma once
// The transition commands: putting, changing and taking away the video
// transition and the audio crossfade at either edge of a media clip.
//
// A transition put into an empty edge gets an id derived from the clip's id
// and the edge ("transition:in" / "transition:out", name-based), so a
// replayed edit yields the same id; one put into a filled edge keeps the id
// already there. Durations are stored as given: nothing here measures them
// against the clip or its neighbour.

#include "types/command_types.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Applies one transition command; any other kind is an `Internal` error.
EditOutcome dispatch_transition(types::Sequence& sequence, const EditCommand& command);

// The id of a transition put into an empty `edge` of `clip_id`.
utils::Uuid transition_id(const utils::Uuid& clip_id, commands::sequence::ClipEdge edge);

}  // namespace tavik::state::editor
