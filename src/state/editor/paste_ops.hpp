#pragma once
// Pasting clips: copies placed on one track at a time (`PasteClips`), the
// same after opening room by rippling (`PasteInsert`), and a media clip's
// look and sound copied onto other media clips (`PasteAttributes`).

#include <optional>
#include <vector>

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Applies one paste command; any other kind is an `Internal` error.
EditOutcome dispatch_paste(types::Sequence& sequence, const EditCommand& command);

// The whole of `PasteClips` and the last step of `PasteInsert`: copies of
// `clips` (new ids from `clip_ids` by position, else random) moved onto the
// target track so that the earliest starts at `at`. Existing clips stay as
// they are. The inverse removes the copies.
EditOutcome apply_paste_clips(std::vector<types::Track>& tracks, const utils::Uuid& target_track_id,
                              const types::Time& at, const std::vector<types::clip::ClipItem>& clips,
                              const std::optional<std::vector<utils::Uuid>>& clip_ids);

}  // namespace tavik::state::editor
