#pragma once
// The page's scene changes of one project media item over a source range
// (`analyze_scene_changes`); the analysis is in
// "media_embeddings/scene_changes.hpp".

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::scene_detect {

// Binds `analyze_scene_changes` to the calling window's session and the
// managed thumbnail sessions.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::scene_detect
