#pragma once
// Moving one clip to a place on a track: plainly (refused on overlap), over
// what lies there (overwrite), or by making room for it (insert).

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Moves the clip to `target_in` on the target track, keeping its length and
// source range. Text and caption clips may overlap; any other kind is
// refused with `move_overlap` when the span does not fit.
EditOutcome apply_move_clip(types::Sequence& sequence, const utils::Uuid& clip_id,
                            const utils::Uuid& target_track_id, const types::Time& target_in);

EditOutcome apply_move_clip_with_mode(types::Sequence& sequence,
                                      const commands::edit::MoveClipWithMode& command);

}  // namespace tavik::state::editor
