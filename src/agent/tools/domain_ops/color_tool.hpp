#pragma once
// The runner of `set_color_grade`: the ranges are checked before any lock,
// the clip's current grade is read from the locked sequence and the given
// values laid onto it in one SetClipColorOps edit. A given value replaces
// its field even when that field is keyframed (the other plain-value tools
// refuse that); fields not given keep their keyframes.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::domain_ops::color {

// {"clip_count", "ok"}, or an error result.
runtime::Task<ToolOutcome> run_set_color_grade(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::color
