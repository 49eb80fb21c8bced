#pragma once
// Commands of the program monitor's scrubbing.

#include <memory>

#include "error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::scrub {

// Accepted for the page's sake and without effect: the scopes are fed the
// same way whatever the page asks, so nothing changes.
void set_program_scope_capture_enabled(const std::shared_ptr<::tavik::preview::MetalPreviewState>& state,
                                       bool enabled);

// Binds set_program_scope_capture_enabled.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::scrub
