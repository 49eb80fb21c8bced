#pragma once
// Whether the offscreen HTML engine is running. Its host sets the flag once
// the engine has started and clears it at shutdown; readers on any thread
// see the host's work that came before the store.

#include <atomic>

#include "error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::html_composition {

extern std::atomic<bool> ENGINE_RUNNING;

// The flag, read with acquire ordering.
bool html_engine_available();

// Binds html_engine_available.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::html_composition
