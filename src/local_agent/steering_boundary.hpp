#pragma once
// The steering boundary: the point after one tool call of a local turn and
// before the agent sees its result. Immediate follow-ups that came in while
// the tool ran reach the agent first; in an input-pulling turn the page is
// then asked for input ("input_request") and given 30 s to answer, and an
// answer with content reaches the agent before the result does.

#include <chrono>
#include <string>

#include "local_agent/steering.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "server/agent_steering.hpp"

namespace tavik::local_agent::steering::boundary {

inline constexpr std::chrono::seconds kInputWait{30};

// Never fails: whatever happens it returns and the tool result goes on.
runtime::Task<void> request_input(platform::AppHandle* app, std::string message_id,
                                  std::chrono::steady_clock::duration wait = kInputWait);

// The page's answer (a submission with a request id) to the open request
// for input; {accepted false} for a boundary that is not open any more.
runtime::Task<SteeringAnswer> submit_boundary(server::agent::SteeringSubmission submission, std::string window);

// The steering marks around every tool call of the loopback endpoint: the
// inbox holds follow-ups while a tool runs, and the boundary runs after it.
void install_call_hooks();

}  // namespace tavik::local_agent::steering::boundary
