#pragma once
// Replacing the media behind a media clip while it keeps its place and length.

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// `ReplaceClipMedia`; any other kind is refused ("dispatch_replace received
// a non-replace command").
EditOutcome dispatch_replace(types::Sequence& sequence, const EditCommand& command);

}  // namespace tavik::state::editor
