#pragma once
// The lurches of the graphics placed on the active sequence inside a
// window, told in sequence seconds: what the critique adds to a verdict
// when the cut it watches is that sequence.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/tools/graphic_lurches.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::graphic_lurches {

// One graphic's told lines as `in "{name}" at {lines joined by "; "}`; the
// graphics joined by ", and "; none without a line.
std::optional<std::string> sequence_text(const std::vector<std::pair<std::string, std::vector<std::string>>>& told);

// The graphics (HTML compositions) whose placements on the active sequence
// overlap [from, to), their tweens analysed on the blocking pool and told
// inside the window; none when the sequence's end differs from the cut's
// duration by more than 0.1 s (the cut is not this sequence) or nothing
// lurches. The project is read under its lock only while it is copied.
runtime::Task<std::optional<std::string>> on_sequence(state::app::AppState& app, double cut_duration, double from,
                                                      double to);

}  // namespace tavik::commands::agent_tools::graphic_lurches
