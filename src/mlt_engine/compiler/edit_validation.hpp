#pragma once
// Edit-time checks of the render compiler: whether one video or audio
// effect, as an edit would leave it, can be compiled for its clip. The
// editor refuses the edit with the refusal's text unchanged, so the limits
// of every effect parameter live with the compilers, not in the editor.
//
// The effect compilers are not here yet: until they are, every candidate
// compiles.

#include <expected>
#include <string>

#include "types/audio_effect.hpp"
#include "types/clip/item.hpp"
#include "types/video_effect.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::compiler {

// Nothing, or the display text of the compile error.
using EditCheck = std::expected<void, std::string>;

// The effect compiled for `clip` at the sequence's frame rate, as if it
// were switched on.
EditCheck validate_video_effect_for_edit(const types::VideoEffect& effect, const types::clip::ClipItem& clip,
                                         double sequence_fps);

// The effect compiled as an audio chain of one, as if it were switched on.
EditCheck validate_audio_effect_for_edit(const types::AudioEffect& effect, const utils::Uuid& clip_id);

}  // namespace tavik::mlt_engine::compiler
