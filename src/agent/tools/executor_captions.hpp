#pragma once
// The runners of the caption tools that list, add, retitle, retime and
// remove caption cues of the active sequence. Each checks its arguments
// before anything changes, edits only through edit commands (one undo entry
// each, or one undo group for the call) and answers compact JSON. A call of
// several edits applies all of them or, when one is refused, none.

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::executor_captions {

// {"cue_count", "documents"}; the arguments are ignored.
runtime::Task<ToolOutcome> run_list_captions(ToolCall call);
// {"cue_count", "cue_id", "document_id", "ok"}; "Add caption" is one undo
// step, the document it had to create included.
runtime::Task<ToolOutcome> run_add_caption(ToolCall call);
// The Applied JSON of the one edit.
runtime::Task<ToolOutcome> run_set_caption_text(ToolCall call);
// {"cues", "ok", "updated"} inside "Retime captions".
runtime::Task<ToolOutcome> run_set_caption_timing(ToolCall call);
// {"cue_count", "ok", "removed"} inside "Remove captions".
runtime::Task<ToolOutcome> run_remove_captions(ToolCall call);

// Joins the five runners to the routing table.
void join_caption_runners();

}  // namespace tavik::commands::agent_tools::executor_captions
