#pragma once

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Adds, removes, restores, moves, ripples and splits clips; any other kind
// is an `Internal` error.
EditOutcome dispatch_clip(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
