#include "html_composition/engine.hpp"

#include "ipc/bind.hpp"

namespace tavik::html_composition {

std::atomic<bool> ENGINE_RUNNING{false};

bool html_engine_available() { return ENGINE_RUNNING.load(std::memory_order_acquire); }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "html_engine_available", &html_engine_available);
}

}  // namespace tavik::html_composition
