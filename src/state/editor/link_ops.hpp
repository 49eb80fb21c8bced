#pragma once
// Linking a video clip with its audio clip, and grouping clips under a
// shared group id.

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// `LinkClips` and `UnlinkClip`; any other kind is an `Internal` error.
EditOutcome dispatch_linking(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
