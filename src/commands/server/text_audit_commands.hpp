#pragma once
// server_text_audit: the page's frames and prompt to the server's text
// audit, its answer back unchanged.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_text_audit_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
