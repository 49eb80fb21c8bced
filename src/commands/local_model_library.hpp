#pragma once
// The local model library commands that change saved configurations and
// stop a running library operation.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_model_library {

// local_model_library_remove_configuration, local_model_library_cancel.
Result<void> register_local_model_library_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_model_library
