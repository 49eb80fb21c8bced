#pragma once
// Registers the project storage browser's commands (persistence/storage/project_storage.hpp).

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project_storage {

Result<void> register_project_storage_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project_storage
