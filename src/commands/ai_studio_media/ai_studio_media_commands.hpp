#pragma once
// The page's commands on the AI studio media folder of the window's
// project: the cleanup that brings referenced media back from quarantine,
// and the small file commands around the graph (studio_files_commands.hpp).

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::ai_studio_media {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::ai_studio_media
