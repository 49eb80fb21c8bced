#pragma once
// The model storage commands of the local model library: where downloads
// go and how much room the volume has.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_model_library_storage {

// local_model_library_get_storage, local_model_library_set_storage.
Result<void> register_local_model_library_storage_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_model_library_storage
