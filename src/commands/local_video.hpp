#pragma once
// The local video commands that look for model folders and model files
// on this machine, and those that follow local tasks.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_video {

// local_video_detect_model_roots, local_video_discover_models and the task
// commands (local_video_tasks.hpp).
Result<void> register_local_video_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_video
