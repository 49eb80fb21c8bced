#pragma once
// The audio half of the effect validator: an edit that leaves a media
// clip's audio effect switched on must leave one the render compiler can
// build. Reads only.

#include <expected>

#include "base/error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "state/editor/effect_compile_checks.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor::audio_effect_validation {

// Checks `UpdateAudioEffect`, `SetAudioEffectEnabled` (switching on) and
// `RestoreAudioEffect` on media clips; every other command passes.
std::expected<void, TavikError> validate(const types::Sequence& sequence, const EditCommand& command,
                                         const EffectCompileChecks& checks = render_compiler_checks());

}  // namespace tavik::state::editor::audio_effect_validation
