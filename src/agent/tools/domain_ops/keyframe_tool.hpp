#pragma once
// The runner of `set_clip_keyframes`: one property of one clip becomes a
// keyframed animation, in one edit transaction. The keys are checked before
// any lock is taken; the clip's length, the keys' place inside it and the
// clips that already key the same property on the same times are read from
// the locked sequence the command is built from.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::domain_ops::keyframe {

// {"clip_count", "keyframes", "note", "ok", "property",
// "replaced_previous_value"} and, when three or more clips now key the
// property on the same times, "shared_schedule" saying so; or an error
// result.
runtime::Task<ToolOutcome> run(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::keyframe
