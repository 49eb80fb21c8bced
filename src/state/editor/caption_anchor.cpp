#include "state/editor/caption_anchor.hpp"

namespace tavik::state::editor::caption_anchor {

void sync_linked_caption_cues(types::Sequence&) {}

}  // namespace tavik::state::editor::caption_anchor
