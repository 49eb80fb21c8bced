#pragma once
// The title clip commands (content, typography, outlines, shadow, plate,
// alignment, text box, motion and placement of text clips) and the two
// commands that create clips without media: colour mattes and adjustment
// layers.

#include <expected>
#include <string_view>

#include "base/error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "types/clip/text_clip.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::editor {

// Applies one text command; any other kind is an `Internal` error. Every
// check runs before the sequence changes, so a refusal changes nothing.
EditOutcome dispatch_text(types::Sequence& sequence, const EditCommand& command);

// The first clip with `clip_id`, which must be a text clip. Refusals:
// "Clip not found: {id}" and "{command} only applies to text clips".
std::expected<types::clip::TextClip*, TavikError> find_text_clip_mut(types::Sequence& sequence,
                                                                     const utils::Uuid& clip_id,
                                                                     std::string_view command_name);

}  // namespace tavik::state::editor
