#pragma once
// How a failed tool call reads to the model: an ordinary result whose text is
// a small JSON object. The caller sets the error flag that goes with it.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::commands::agent_tools::tool_result {

// {"error": message}, compact.
std::string error_json(std::string_view message);

// {"code":"AgentToolRejected","error": display text} for a tool's own
// refusal; error_json of the display text for every other error.
std::string tool_error_json(const TavikError& error);

}  // namespace tavik::commands::agent_tools::tool_result
