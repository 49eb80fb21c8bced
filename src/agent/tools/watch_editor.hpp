#pragma once
// The editor's answer of a watch: its shots and edit notes, whose times
// count from the window start, written in source seconds with a fixed
// reading instruction for the model.

#include <limits>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavik::commands::agent_tools::watch_editor {

// The instruction that goes with every editor answer (506 characters).
extern const std::string_view kRead;

// Writes "shots", "edit_notes" and "read" into `result` (replacing them)
// from the answer's arrays of those names. The answer is the watcher's:
// an element whose time is a number that is not finite or lies outside the
// watched window (0 … `window_length`, with a tenth of a second to spare)
// is dropped rather than placed somewhere the cut does not have.
void fill(nlohmann::json& result, const nlohmann::json& answer, double window_start,
          double window_length = std::numeric_limits<double>::infinity());

}  // namespace tavik::commands::agent_tools::watch_editor
