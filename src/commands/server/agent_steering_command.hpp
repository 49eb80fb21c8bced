#pragma once
// `agent_steer_turn`: a message the user sends into the running chat turn
// of the calling window, delivered to the hosted agent or into the local
// turn's steering inbox.

#include <string>

#include "base/error.hpp"
#include "ipc/args.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_steering.hpp"

namespace tavik::commands {

// Into a local turn's inbox (no hosted target): queued, or the answer to
// the inbox's pending input request; {accepted false} when the inbox cannot
// take it. Waits for the consumer's reply without the registry lock.
runtime::Task<std::expected<tavik::server::agent::SteeringReply, std::string>> steer_local(
    std::string window_label, tavik::server::agent::SteeringSubmission submission);

Result<void> register_agent_steering_command(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands
