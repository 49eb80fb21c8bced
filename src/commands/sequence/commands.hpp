#pragma once
// Registration of the sequence commands, apart from their heavy headers.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::sequence {

// Binds `edit_sequence` to its row.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::sequence
