#pragma once
// The page's generation commands: creating a task (for the project's
// account, for a chat job's account, or for the signed-in user), the model
// catalogue, listing and cancelling tasks, the number of running
// generations, a server file's download URL and uploads of local files to
// the server's file store. Failures answer the
// error's display text.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::generation {

// Whether `model` may name a catalogue model: ASCII letters, digits, "-",
// "." and "_", not empty.
bool is_catalog_model_id(std::string_view model);

Result<void> register_generation_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::generation
