#pragma once
// Results of the watching, looking and scene tools carry timecodes at the
// frame rate the call was registered with. Until those tools register their
// calls here, every result passes unchanged.

#include <string>
#include <string_view>

namespace tavik::commands::agent_tools {

std::string tool_result_with_timecodes(std::string_view tool_call_id, std::string result);

}  // namespace tavik::commands::agent_tools
