#pragma once
// The page's small account services on the product server: preferences,
// onboarding progress, consents, node names, system notices, release notes,
// notifications and the overlay split. Each command is one operation of the
// shared client; a failure answers the error's display text.
//
// The handlers live in tavik::commands::server, visible only to their
// source: a visible namespace commands::server would capture the
// unqualified `server::` names other command headers use for tavik::server.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_account_service_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
