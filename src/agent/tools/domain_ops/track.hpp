#pragma once
// The track tools of the agent: `add_track` (a video or audio lane, by
// default after the last lane of its kind), `close_gaps` (the empty
// stretches between clips, on one track or all, optionally inside a time
// range) and `remove_empty_tracks` (every lane without clips but the first
// of its kind). Each call is one undo step.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/track.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::domain_ops::track {

// Every gap comparison allows this much, in seconds.
inline constexpr double kGapTolerance = 0.001;

struct AddTrackArgs {
    std::string track_type;             // "video" or "audio", any letter case
    std::optional<std::uint64_t> index;  // 0 first; the track count appends
    friend bool operator==(const AddTrackArgs&, const AddTrackArgs&) = default;
};

struct CloseGapsArgs {
    std::optional<std::string> track_id;  // a track handle; absent: every track
    std::optional<double> from_sec;
    std::optional<double> to_sec;
    friend bool operator==(const CloseGapsArgs&, const CloseGapsArgs&) = default;
};

// (start, end) in seconds.
using Span = std::pair<double, double>;

// Video or Audio; AgentToolRejected "unknown track_type '{}' — use \"video\"
// or \"audio\"" with the lower-cased text.
Result<types::TrackType> parse_track_type(std::string_view text);

// The gaps between `spans` (sorted by start) and before the first, each
// longer than the tolerance; with `range`, only those lying inside it
// (within the tolerance). A span inside an earlier one leaves no gap.
std::vector<Span> gaps_in_spans(std::span<const Span> spans, std::optional<Span> range);

// {"gaps_closed","ok","seconds_removed","tracks_closed"}, compact.
std::string result_json(std::uint64_t gaps_closed, std::uint64_t tracks_closed, double seconds_removed);

// The runner of `remove_empty_tracks` (arguments ignored): removes the
// empty tracks of sequence_tidy::empty_tracks, each checked again inside its
// own transaction, all in the undo group "Delete Empty Tracks". Answers
// {"ok":true,"removed":[names]}.
runtime::Task<ToolOutcome> remove_empty_tracks(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state);

runtime::Task<ToolOutcome> run_remove_empty_tracks(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::track

namespace tavik::commands::agent_tools::executor {

// `add_track`: "invalid args for add_track: {}", the track type, "index {}
// is past the end of the track list ({} tracks)"; one AddTrack; answers
// {"index","name","ok","track_id"} of the new track.
runtime::Task<ToolOutcome> run_add_track(ToolCall call);

// `close_gaps`: "invalid args: {}", "to_sec must be greater than from_sec,
// got {}..{}", "no gaps found in the requested track range"; the gaps of the
// chosen tracks closed one CloseGaps each, latest first, in the undo group
// "Close Gaps", each checked still empty before it closes.
runtime::Task<ToolOutcome> run_close_gaps(ToolCall call);

}  // namespace tavik::commands::agent_tools::executor

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::track::AddTrackArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::track::AddTrackArgs, "AddTrackArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::track::AddTrackArgs;
    static constexpr auto fields = std::tuple{
        field<"track_type">(&A::track_type),
        field<"index">(&A::index).with_default(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::track::CloseGapsArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::track::CloseGapsArgs, "CloseGapsArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::track::CloseGapsArgs;
    static constexpr auto fields = std::tuple{
        field<"track_id">(&A::track_id).with_default(),
        field<"from_sec">(&A::from_sec).with_default(),
        field<"to_sec">(&A::to_sec).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::track::AddTrackArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::track::CloseGapsArgs);
