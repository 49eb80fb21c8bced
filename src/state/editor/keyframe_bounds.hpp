#pragma once
// Keyframe repair after timing edits: clips that got shorter have their
// animations cut back to the new length, and undo gets their old copies.

#include <optional>
#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor::keyframe_bounds {

// A copy of the clip with this id as it is now (first match over the tracks).
std::optional<types::clip::ClipItem> snapshot(const types::Sequence& sequence, const utils::Uuid& clip_id);

// Consumes the clips' copies from before the edit; changes clips of the
// sequence and extends `inverse`. Never fails.
void finish(types::Sequence& sequence, std::vector<types::clip::ClipItem> snapshot, InverseList& inverse);

}  // namespace tavik::state::editor::keyframe_bounds
