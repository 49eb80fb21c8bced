#include "agent/tools/tavik_timecodes.hpp"

namespace tavik::commands::agent_tools::tavik_timecodes {

std::string frames_as_timecodes(std::string text) { return text; }
std::string timecodes_as_frames(std::string text) { return text; }

}  // namespace tavik::commands::agent_tools::tavik_timecodes
