#pragma once
// The track commands: adding, removing and configuring tracks, closing gaps,
// removing empty tracks and the sequence's master volume.

#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"
#include "types/time.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::editor {

// Applies one track command; any other kind is an `Internal` error.
EditOutcome dispatch_track(types::Sequence& sequence, const EditCommand& command);

// Renames automatically named tracks ("V2", "A07": a kind's label and
// digits) after their position among the tracks of their kind; names a user
// gave stay as they are.
void renumber_tracks(types::Sequence& sequence);

// Closes the gap from `start` to `end` on `track_ids` and on the unlocked
// tracks that hold linked partners of their media clips ending after
// `start`, by rippling everything from `end` back. When a video track takes
// part and has a clip reaching past `start`, the gap closed is shortened to
// whole frames so video clips stay on the frame grid. Returns the ripple's
// inverse commands (none when nothing moves).
EditOutcome apply_close_shared_gap(types::Sequence& sequence, const types::Time& start,
                                   const types::Time& end, const std::vector<utils::Uuid>& track_ids);

}  // namespace tavik::state::editor
