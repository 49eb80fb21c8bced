#pragma once
// Caption cues linked to clips follow their clips.

#include "types/sequence.hpp"

namespace tavik::state::editor::caption_anchor {

// Re-places every linked cue of every caption document from its anchor clip;
// raises a document's version once when any of its cues moved. Never fails.
void sync_linked_caption_cues(types::Sequence& sequence);

}  // namespace tavik::state::editor::caption_anchor
