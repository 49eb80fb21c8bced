#pragma once
// The render compiler's edit checks as the editor's validators call them:
// through an interface, so that tests can put a refusing compiler in place
// of the real one.

#include "effect_filters/edit_validation.hpp"

namespace tavik::state::editor {

class EffectCompileChecks {
public:
    virtual ~EffectCompileChecks() = default;

    // By default the render compiler's own checks.
    virtual mlt_engine::compiler::EditCheck video_effect(const types::VideoEffect& effect,
                                                         const types::clip::ClipItem& clip, double fps) const;
    virtual mlt_engine::compiler::EditCheck audio_effect(const types::AudioEffect& effect,
                                                         const utils::Uuid& clip_id) const;
};

// The render compiler's checks.
const EffectCompileChecks& render_compiler_checks();

}  // namespace tavik::state::editor
