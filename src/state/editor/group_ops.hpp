#pragma once
// Grouping clips under a shared group id. A group is the set of clips that
// carry the same `group_id`; there is no group record of its own.

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// `GroupClips` and `UngroupClips`; any other kind is an `Internal` error.
EditOutcome dispatch_grouping(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
