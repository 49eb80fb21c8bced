#pragma once
// The clip structure tools of the agent: moving a clip to a lane and time,
// setting a media clip's length from its start, cutting a clip (with its
// linked partner when both can be cut, as one undo step), and removing
// clips, which only an approved change may do. Each builds one edit command
// per transaction; the sequence editor decides what the edit does to
// neighbours, links and locked lanes.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::executor {

// The undo group of a cut through a clip and its linked partner.
inline constexpr std::string_view kRazorLinkedClips = "Razor linked clips";

// `move_clip`: "invalid clip_id: {}", the track handle's refusals, then
// "start_sec must be >= 0, got {}"; one MoveClip.
runtime::Task<ToolOutcome> run_move_clip(ToolCall call);

// `trim_clip`: "duration_sec must be positive, got {}", "media clip {} not
// found on the active sequence", the tail handle refusal of trim_clip_range
// when the source end would pass the media's last frame; one TrimClipEnd
// built from the clip as the transaction holds it (both ends moved by the
// same seconds, the clip's speed not applied).
runtime::Task<ToolOutcome> run_trim_clip(ToolCall call);

// `split_clip`: "at_sec must be >= 0, got {}"; one SplitClip, or two inside
// the undo group "Razor linked clips" when the linked partner lies under the
// cut (at the time the editor cuts it) on an unlocked lane. Both cuts land or
// neither: a refused second cut puts the first back.
runtime::Task<ToolOutcome> run_split_clip(ToolCall call);

// `delete_clip` and `remove_clips`: every id parsed first, then one
// RemoveClips (refused unless the call replays an approved change).
runtime::Task<ToolOutcome> run_delete_clip(ToolCall call);
runtime::Task<ToolOutcome> run_remove_clips(ToolCall call);

}  // namespace tavik::commands::agent_tools::executor
