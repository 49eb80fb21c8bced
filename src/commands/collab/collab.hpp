#pragma once
// The page's commands of the live collaboration session: joining and
// leaving it, its status, the frames the page sends (presence, documents,
// workspace commits) and the documents it keeps on disk.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::collab {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::collab
