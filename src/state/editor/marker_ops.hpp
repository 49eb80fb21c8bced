#pragma once
// The sequence's markers, and the sequence family: format settings, the
// undo-grouping brackets and the refusal of the nesting kinds.

#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/marker.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Adds, removes, restores, moves, renames and annotates markers; any other
// kind is an `Internal` error. The marker list stays in ascending time
// order, markers at one time in the order they came.
EditOutcome dispatch_marker(types::Sequence& sequence, const EditCommand& command);

// `SetSequenceSettings`, `BeginGroup`, `EndGroup`; `AddNestedClip` and
// `NestClips` are refused (the project applies them); any other kind is an
// `Internal` error.
EditOutcome dispatch_sequence(types::Sequence& sequence, const EditCommand& command);

// Stable sort by `time_secs` (total order of doubles).
void sort_markers(std::vector<types::Marker>& markers);

}  // namespace tavik::state::editor
