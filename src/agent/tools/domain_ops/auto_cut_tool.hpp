#pragma once
// The runner of `auto_cut_clip`. The clip, its linked partner and its media
// are copied under the project's read lock, which is let go before the
// speech in the clip's source range is analysed; the planned edits are then
// applied in one transaction inside one "Auto Cut" undo group, only to the
// clip and partner as they were analysed, and all of them or none.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::domain_ops::auto_cut {

// {"cut_count","ok","status"} with "applied", "no_silence" or
// "speed_ramp_unsupported", or an error result.
runtime::Task<ToolOutcome> run_auto_cut_clip(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::auto_cut
