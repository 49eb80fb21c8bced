#pragma once
// Clearing a range of one track for a clip about to be placed there: clips
// inside go, clips reaching in are cut back, a clip covering the whole range
// is cut in two.

#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/track.hpp"

namespace tavik::state::editor {

EditOutcome apply_overwrite(std::vector<types::Track>& tracks, const utils::Uuid& track_id,
                            const types::Time& start, const types::Time& end);

// The right piece id of an overwrite of `clip_id` that ends at `end`.
utils::Uuid overwrite_piece_id(const utils::Uuid& clip_id, const types::Time& end);

}  // namespace tavik::state::editor
