#pragma once
// The tool `trim_clip_range`: moves a media clip's start and end by some
// seconds, together with its linked partner, after checking on the current
// timeline that both keep a minimum length and have the media handles to
// grow into; all trims of one call undo as one step ("Trim range").

#include <memory>
#include <optional>
#include <string>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::ops_contract {

struct TrimClipRangeArgs {
    std::string clip_id;
    double head_delta_sec = 0;  // later start; negative lengthens the clip
    double tail_delta_sec = 0;  // earlier end; negative lengthens the clip
    bool ripple = false;        // shift the later clips of the track by the change
    bool include_linked = true;
    friend bool operator==(const TrimClipRangeArgs&, const TrimClipRangeArgs&) = default;
};

// Checks every addressed clip (the target, then its linked partner when
// `include_linked` and the partner is a media clip of the active sequence,
// both found by focus::find_media_clip)
// under the read lock, then trims head and tail of each in its own edit
// transaction inside the undo group "Trim range". Answers {"clip_ids",
// "commands", "head_delta_sec", "ok", "ripple", "tail_delta_sec"}; refusals
// are AgentToolRejected, and a refusal before the first trim changes nothing.
runtime::Task<Result<std::string>> trim_clip_range(platform::AppHandle& app,
                                                   std::shared_ptr<state::app::AppState> state,
                                                   TrimClipRangeArgs args);

// Where `clip`'s media ends as the sequence can reach it: the media's length
// rounded up to the sequence's frame. None when the media is unknown or its
// length is, and then no end can be held against a trim.
std::optional<double> media_reachable_end(const types::ProjectState& project, const types::Sequence& sequence,
                                          const types::clip::Clip& clip);

// Refuses growing `clip`'s source end by `lengthen_sec` past `end` (a little
// slack for rounding): "clip {} has only {:.3f}s of tail handle; cannot
// lengthen by {:.3f}s". Shortening, or no known end, always passes.
Result<void> check_tail_handle(const types::clip::Clip& clip, std::optional<double> end, double lengthen_sec);

// The runner: "invalid args for trim_clip_range: {}" for an unreadable record.
runtime::Task<ToolOutcome> run_trim_clip_range(ToolCall call);

}  // namespace tavik::commands::agent_tools::ops_contract

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::ops_contract::TrimClipRangeArgs>
    : tavik::json::Record<tavik::commands::agent_tools::ops_contract::TrimClipRangeArgs, "TrimClipRangeArgs"> {
    using A = tavik::commands::agent_tools::ops_contract::TrimClipRangeArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"head_delta_sec">(&A::head_delta_sec).with_default(),
        field<"tail_delta_sec">(&A::tail_delta_sec).with_default(),
        field<"ripple">(&A::ripple).with_default(),
        field<"include_linked">(&A::include_linked).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::ops_contract::TrimClipRangeArgs);
