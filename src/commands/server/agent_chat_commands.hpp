#pragma once
// The hosted agent chat's thin commands: sessions and their history,
// memory, chat cards and the session's chat media on the server, each one
// request of the product-server client answered as the server gave it.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_agent_chat_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
