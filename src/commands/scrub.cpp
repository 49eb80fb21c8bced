#include "commands/scrub.hpp"

#include "ipc/bind.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::scrub {

void set_program_scope_capture_enabled(const std::shared_ptr<::tavik::preview::MetalPreviewState>&, bool) {}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "set_program_scope_capture_enabled",
                             &set_program_scope_capture_enabled,
                             ipc::arg::state<::tavik::preview::MetalPreviewState>("metalState"),
                             ipc::arg::json<bool>("enabled"));
}

}  // namespace tavik::commands::scrub
