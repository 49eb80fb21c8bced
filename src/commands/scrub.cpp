#include "commands/scrub.hpp"

#include "ipc/bind.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::scrub {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    (void)dispatcher;
    return {};
}

}  // namespace tavik::commands::scrub
