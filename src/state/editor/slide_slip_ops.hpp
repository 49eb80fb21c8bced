#pragma once
// Slip (the source window moves under a fixed span) and slide (the clip
// moves between its neighbours, which give and take the time).

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

EditOutcome apply_slip_clip(types::Sequence& sequence, const commands::edit::SlipClip& command);
EditOutcome apply_slide_clip(types::Sequence& sequence, const commands::edit::SlideClip& command);

}  // namespace tavik::state::editor
