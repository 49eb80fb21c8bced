#pragma once
// The caption clip commands: adding, restoring, splitting and restyling
// clips of the `caption` kind directly on a track. They check neither track
// locks nor overlaps (caption tracks stack freely); tracks keep their clips
// in timeline order.

#include <expected>
#include <string_view>

#include "state/editor/edit_outcome.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor {

// Applies one caption clip command; any other kind is an `Internal` error.
EditOutcome dispatch_caption_clip(types::Sequence& sequence, const EditCommand& command);

// The first clip with `clip_id` over all tracks, which must be a caption:
// "Clip not found: {id}", else "{command_name} only applies to caption clips".
std::expected<types::clip::CaptionClip*, TavikError> find_caption_clip_mut(types::Sequence& sequence,
                                                                           const utils::Uuid& clip_id,
                                                                           std::string_view command_name);

// Copies a track style's font, colour, emphasis and alignment into the clip
// and replaces its stroke, shadow and background whole (a style without one
// clears the clip's). Everything else stays.
void apply_style_fields(types::clip::CaptionClip& clip, const types::clip::TextStyle& style);

// The id of the right part of `clip_id` split at `at`: name-based, so a
// replayed split makes the same clip.
utils::Uuid caption_split_id(const utils::Uuid& clip_id, const types::Time& at);

}  // namespace tavik::state::editor
