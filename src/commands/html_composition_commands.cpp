#include "commands/html_composition_commands.hpp"

#include "html_composition/engine.hpp"
#include "ipc/bind.hpp"

namespace tavik::html_composition {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "html_engine_available", &html_engine_available);
}

}  // namespace tavik::html_composition
