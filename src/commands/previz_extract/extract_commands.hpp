#pragma once
// The page's `extract_previz_media`: a still or video of a previz shot
// rendered into the project and imported into its media bin.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::previz_extract {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::previz_extract
