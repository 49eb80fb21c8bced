#include "types/tool_timecodes.hpp"

namespace tavik::commands::agent_tools {

std::string tool_result_with_timecodes(std::string_view /*tool_call_id*/, std::string result) { return result; }

}  // namespace tavik::commands::agent_tools
