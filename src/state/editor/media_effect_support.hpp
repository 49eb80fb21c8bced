#pragma once
// Which tracks may carry audio effects.

#include <expected>

#include "base/error.hpp"
#include "types/sequence_enums.hpp"

namespace tavik::state::editor {

// Audio tracks pass; any other kind is refused.
std::expected<void, TavikError> require_audio_track(types::TrackType track_type);

}  // namespace tavik::state::editor
