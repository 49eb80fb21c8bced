#pragma once
// The previz scene commands of the page: `edit_previz_scene`, and the
// listing, creation, reading, canvas copies and shot pages of scenes.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::previz {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::previz
