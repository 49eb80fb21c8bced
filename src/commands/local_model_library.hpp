#pragma once
// The local model library commands: the library snapshot and its cleanup,
// the catalogue and its refresh, custom packages, installing, activating
// and uninstalling models, and the saved generation configurations.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::local_model_library {

// local_model_library_snapshot, local_model_catalog_presentation,
// local_model_library_refresh, local_model_library_register_package,
// local_model_library_install, local_model_library_activate,
// local_model_library_save_configuration,
// local_model_library_remove_configuration, local_model_library_uninstall,
// local_model_library_retry_cleanup, local_model_library_cancel.
Result<void> register_local_model_library_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::local_model_library
