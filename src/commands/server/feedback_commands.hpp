#pragma once
// The page's feedback: `feedback_submit` sends one item of feedback, error
// reports through the error-report journal unless asked not to, and
// `feedback_outbox_flush` sends what the journal still holds and says which
// incidents the server accepted or refused. The back end never flushes on
// its own.
//
// The handlers live in tavik::commands::server, visible only to their
// source: a visible namespace commands::server would capture the
// unqualified `server::` names other command headers use for tavik::server.

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands {

Result<void> register_feedback_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
