#include "mlt_engine/compiler/edit_validation.hpp"

namespace tavik::mlt_engine::compiler {

EditCheck validate_video_effect_for_edit(const types::VideoEffect&, const types::clip::ClipItem&, double) {
    return {};
}

EditCheck validate_audio_effect_for_edit(const types::AudioEffect&, const utils::Uuid&) { return {}; }

}  // namespace tavik::mlt_engine::compiler
