#pragma once
// The six My Library commands of the page.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::personal_asset_library {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::personal_asset_library
