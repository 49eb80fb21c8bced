#pragma once
// The page's sign-in, sign-out and profile commands. Each wraps one
// operation of the shared client (server/sign_in.hpp) and tells every window
// about a changed identity with "tavik://auth-identity-changed": the user
// after a sign-in or a profile change, null after a sign-out.
//
// The handlers live in tavik::commands::server, visible only to their
// source: a visible namespace commands::server would capture the
// unqualified `server::` names other command headers use for tavik::server.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_sign_in_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
