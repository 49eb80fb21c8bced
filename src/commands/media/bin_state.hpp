#pragma once
// Persisting the media-bin state of a project after a change that did not
// go through a save (an undo or redo of bin changes). The bins live in the
// project document, which the next save writes; a bin store of its own is a
// seam the bins install (and tests replace).

#include <functional>
#include <string_view>

#include "error.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::media::bin_state {

using Persist = std::function<Result<void>(const types::ProjectState&, std::string_view reason)>;
Result<void> persist(const types::ProjectState& project, std::string_view reason);
void set_persist(Persist persist);

}  // namespace tavik::commands::media::bin_state

namespace tavik::commands::media::media_index {

// Writes the media index at once after files moved (the index is part of the
// document's save until it is kept apart); a seam like the one above.
using PersistAfterMove = std::function<Result<void>(const types::ProjectState&)>;
Result<void> persist_media_index_after_move(const types::ProjectState& project);
void set_persist_after_move(PersistAfterMove persist);

}  // namespace tavik::commands::media::media_index
