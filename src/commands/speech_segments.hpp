#pragma once
// The page's speech segments of one project media item over a source range
// (`analyze_speech_segments`); the detector and the agent tools' entry are
// in "media_embeddings/speech_segments.hpp".

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::speech_segments {

// Binds `analyze_speech_segments` to the calling window's session and the
// managed MLT runtime.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::speech_segments
