#include "state/editor/effect_compile_checks.hpp"

namespace tavik::state::editor {

namespace {

// The editor refuses with the compiler's own text.
mlt_engine::compiler::EditCheck as_edit_check(mlt_engine::compiler::CompileResult<void> checked) {
    if (!checked) return std::unexpected(checked.error().message());
    return {};
}

}  // namespace

mlt_engine::compiler::EditCheck EffectCompileChecks::video_effect(const types::VideoEffect& effect,
                                                                  const types::clip::ClipItem& clip,
                                                                  double fps) const {
    return as_edit_check(mlt_engine::compiler::validate_video_effect_for_edit(effect, clip, fps));
}

mlt_engine::compiler::EditCheck EffectCompileChecks::audio_effect(const types::AudioEffect& effect,
                                                                  const utils::Uuid& clip_id) const {
    return as_edit_check(mlt_engine::compiler::validate_audio_effect_for_edit(effect, clip_id));
}

const EffectCompileChecks& render_compiler_checks() {
    static const EffectCompileChecks checks;
    return checks;
}

}  // namespace tavik::state::editor
