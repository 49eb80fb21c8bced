#pragma once
// The argument side of tool timecodes for one tool call of a time-taking
// tool: the media its arguments name are resolved in the project's bin, the
// call's clocks are built (the active sequence's rate, 30 when it has none),
// its `_tc` arguments become the seconds the tool reads, and the clocks are
// remembered under the call id for its result.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/tools/video_time.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::video_time {

// The clocks of one call: each media argument's value (a handle) resolved to
// its media item, whose id text is the media key; the handle itself also
// keys the rate, so rows that name media in the same object find it.
Clocks clocks_of_call(const types::ProjectState& project, std::string_view tool, const nlohmann::json& arguments);

// The scene document inside a scene_stage or scene_set_camera call (at the
// top or under "scene"): at each scene time, `{key}_tc` becomes `key` in
// seconds at the scene rate (the default rate when the call has none).
void scene_document_from_timecodes(nlohmann::json& arguments, const Clocks& clocks);

// The converted argument text (compact; unchanged when no timecode was
// converted), with the call remembered under `tool_call_id`. Text that is
// not JSON (or nested deeper than any tool takes) passes unchanged and is
// not remembered.
std::string arguments_from_call(const types::ProjectState& project, std::string tool_call_id, std::string_view tool,
                                std::string arguments);

// `arguments_from_call` on the window's project, read under its read lock
// (released before the tool runs). Tools that take no times pass unchanged.
runtime::Task<std::string> tool_call_from_timecodes(std::shared_ptr<state::app::AppState> state,
                                                    std::string tool_call_id, std::string tool,
                                                    std::string arguments);

}  // namespace tavik::commands::agent_tools::video_time
