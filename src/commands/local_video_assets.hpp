#pragma once
// The model preparation commands of the local video tools.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_video_assets {

// local_video_cancel_model_preparation.
Result<void> register_local_video_assets_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_video_assets
