#pragma once
// The runners of set_clip_crop, set_clip_transform, set_clip_opacity and
// set_audio_fade. The values are checked before any lock; the clip's current
// transform or opacity is read from the locked sequence the one edit command
// is built from, so a refused call changes nothing. The fades of one call
// land together in one transaction and are one undo step.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::domain_ops::effect {

// {"clip_count", "ok"}, or an error result.
runtime::Task<ToolOutcome> run_set_clip_crop(ToolCall call);
runtime::Task<ToolOutcome> run_set_clip_transform(ToolCall call);
runtime::Task<ToolOutcome> run_set_clip_opacity(ToolCall call);
// {"fades": 1 or 2, "ok": true}, or the first failure's error result.
runtime::Task<ToolOutcome> run_set_audio_fade(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::effect
