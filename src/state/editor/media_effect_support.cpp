#include "state/editor/media_effect_support.hpp"

#include "state/editor/edit_outcome.hpp"

namespace tavik::state::editor {

std::expected<void, TavikError> require_audio_track(types::TrackType track_type) {
    if (track_type == types::TrackType::Audio) return {};
    return rejected("Cannot add audio effects to non-audio tracks");
}

}  // namespace tavik::state::editor
