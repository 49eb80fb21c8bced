#pragma once
// The effect validator that runs on every command before its handler: an
// edit that changes a video or audio effect is refused when the render
// compiler could not build the effect as the edit would leave it. The
// compiler's refusal text is the message. Reads only.

#include <expected>

#include "base/error.hpp"
#include "state/editor/edit_outcome.hpp"
#include "state/editor/effect_compile_checks.hpp"
#include "types/sequence.hpp"

namespace tavik::state::editor::effect_validation {

// The audio checks first; then `RestoreVideoEffect`, `UpdateVideoEffect`,
// `SetVideoEffectEnabled` (switching on), `SetVideoEffectRange` and
// `SetVideoEffectParamAnimation` on media clips and adjustment layers.
// Other commands and clip kinds pass (their handlers refuse what they must).
std::expected<void, TavikError> validate(const types::Sequence& sequence, const EditCommand& command,
                                         const EffectCompileChecks& checks = render_compiler_checks());

}  // namespace tavik::state::editor::effect_validation
