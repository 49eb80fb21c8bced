#pragma once
// Frame counts in project text shown to the agent are written as
// timecodes, and turned back into frame counts when the agent writes the
// text. Until the timecode forms are part of this build both directions
// keep the text as it is, so what the agent reads is what the project
// stores.

#include <string>

namespace tavik::commands::agent_tools::tavik_timecodes {

std::string frames_as_timecodes(std::string text);
std::string timecodes_as_frames(std::string text);

}  // namespace tavik::commands::agent_tools::tavik_timecodes
