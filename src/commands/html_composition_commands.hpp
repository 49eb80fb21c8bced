#pragma once
// The HTML engine's IPC command: whether the offscreen engine is running.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::html_composition {

// Binds html_engine_available.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::html_composition
