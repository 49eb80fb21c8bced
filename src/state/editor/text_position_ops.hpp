#pragma once
// Finding title clips by id, and the static placement that position
// commands of titles and their layers write and report back.

#include <expected>
#include <string_view>

#include "base/error.hpp"
#include "types/animation.hpp"
#include "types/clip/text_clip.hpp"
#include "types/sequence.hpp"
#include "types/spatial/transform.hpp"
#include "utils/uuid.hpp"

namespace tavik::state::editor {

// The first clip with `clip_id` (tracks in order, clips in order), which
// must be a title. Refusals: "Clip not found: {id}" and "{command} only
// applies to text/title clips".
std::expected<types::clip::TextClip*, TavikError> find_title_clip_mut(types::Sequence& sequence,
                                                                      const utils::Uuid& clip_id,
                                                                      std::string_view command_name);

// The value a position command reports as the old one: a static position
// as it is, a keyframed one as its first keyframe, 50 % by 50 % when it has
// no keyframes.
types::Position first_position(const types::AnimatableValue<types::Position>& position);

}  // namespace tavik::state::editor
