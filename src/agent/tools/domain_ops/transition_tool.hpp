#pragma once
// The runner of `apply_transition`: the names are read before any lock; the
// edge is chosen from the locked sequence the one edit is built from. A fade
// at an edge without a neighbour becomes an opacity ramp on the clip, laid
// over the keys of its opacity outside the ramp.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::domain_ops::transition {

// {"clip_count", "ok"} for a transition; {"applied_as": "opacity_fade",
// "note", "ok"} for a ramp; or an error result.
runtime::Task<ToolOutcome> run_apply_transition(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::transition
