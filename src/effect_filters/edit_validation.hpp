#pragma once
// Edit-time checks of the render compiler: whether one video or audio
// effect, as an edit would leave it, can be compiled for its clip. The real
// effect compilers run on the edited effect alone and their first error is
// the answer, so the limits of every effect parameter live with the
// compilers, not in the editor. Nothing is rendered or changed.

#include <expected>
#include <string>

#include "effect_filters/compile_error.hpp"
#include "types/audio_effect.hpp"
#include "types/clip/item.hpp"
#include "types/video_effect.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::compiler {

// The effect compiled for `clip` at the sequence's frame rate, as if it
// were switched on: once with every static value (its animations left
// out), then with its animations.
CompileResult<void> validate_video_effect_for_edit(const types::VideoEffect& effect,
                                                   const types::clip::ClipItem& clip, double sequence_fps);

// The effect compiled as an audio chain of one, as if it were switched on.
CompileResult<void> validate_audio_effect_for_edit(const types::AudioEffect& effect, const utils::Uuid& clip_id);

// Nothing, or the display text of the compile error: what the editor shows.
using EditCheck = std::expected<void, std::string>;

}  // namespace tavik::mlt_engine::compiler
