#pragma once
// Tool calls of a local turn that wait on the loopback MCP endpoint for
// their result. A result for such a call is handed to it and never posted
// to the server.

#include <functional>
#include <string>
#include <string_view>

namespace tavik::local_agent {

// Hands the result to the loopback call waiting for `tool_call_id`; true
// when one took it, and always for an id beginning "local:" (those belong
// to a local turn and never go to the server).
bool resolve_pending(std::string_view tool_call_id, const std::string& result, bool is_error);

// The running bridge registers its waiting calls' receiver; none clears it.
using PendingReceiver = std::function<bool(std::string_view tool_call_id, const std::string& result, bool is_error)>;
void set_pending_receiver(PendingReceiver receiver);

}  // namespace tavik::local_agent
