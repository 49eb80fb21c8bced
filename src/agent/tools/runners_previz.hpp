#pragma once
// The routing-table entries of the previz scene tools.

namespace tavik::commands::agent_tools {

// Joins scene_get, scene_stage, scene_set_camera and scene_extract; the other scene tools
// keep answering that they cannot run in this build until they join here.
void join_previz_runners();

}  // namespace tavik::commands::agent_tools
