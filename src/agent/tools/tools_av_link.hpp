#pragma once
// How the agent's tools pair a video lane with the audio lane that carries
// its sound: by lane number in the track names ("V2" with "A2"), else by
// position among the tracks of each type; and how a media item of the bin is
// placed on a lane, with its sound on the paired audio lane when it has some.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "edit/edit_command.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::tools_av_link {

// The lane number of a track name for `letter`: the trimmed name starts with
// the letter (either case), and the trimmed rest is a decimal number from 1
// to 4294967295 with an optional leading "+". Nothing otherwise.
std::optional<std::uint32_t> lane_number(std::string_view name, char letter);

// The audio track paired with `video_track` (one of the sequence's video
// tracks): the first audio track with the same lane number for "A" as the
// video track has for "V"; else the audio track at the video track's
// position among the video tracks; else nothing.
std::optional<utils::Uuid> corresponding_audio_track(const types::Sequence& sequence,
                                                     const types::Track& video_track);

// What to place: a media handle, a track handle, the start on the sequence
// and optionally the used source range (both ends or neither).
struct AddClipArgs {
    std::string media_id;
    std::string track_id;
    double start_sec = 0;
    std::optional<double> source_in_sec;
    std::optional<double> source_out_sec;
    bool operator==(const AddClipArgs&) const = default;
};

// The used range of `media` in seconds: 0 to its length (5 s for a still,
// its duration otherwise) without times, the given range with both.
// AgentToolRejected "source_in_sec and source_out_sec must be given
// together", "invalid source range: {}s -> {}s; the clip needs a finite,
// positive length", or, for a moving picture of known length, "source_out_sec
// {}s is past the media's {}s (its last frame ends at {:.6}s)" when the out
// point passes the end of its last frame at `fps` by more than 1 ms.
Result<std::pair<double, double>> resolve_source_range(const types::MediaItem& media, double fps,
                                                       std::optional<double> source_in_sec,
                                                       std::optional<double> source_out_sec);

// The receipt of a placement without linked audio: {"clip_count": N,
// "clip_id": the placed clip's id or null, "linked_audio_clip_id": null,
// "ok": true}.
nlohmann::json lone_clip_receipt(std::uint64_t clip_count, const std::optional<utils::Uuid>& clip_id);

// The clip to cut together with media clip `clip_id` at `at_sec` seconds on
// the timeline: its linked partner, when the partner is on an unlocked track
// and the cut lies strictly inside it. Nothing otherwise (no such clip, no
// partner, a locked lane, a cut at or outside the partner's ends).
std::optional<utils::Uuid> linked_partner_to_cut(const types::Sequence& sequence, const utils::Uuid& clip_id,
                                                 double at_sec);

// After an insert: the LinkedRipple that opens every track but
// `exclude_track_ids` at the inserted clip's start by its length.
// AgentToolRejected "insert: the editor returned no clip to open the other
// tracks around" without a clip id or when the clip is not on the sequence.
Result<edit::EditCommand> linked_ripple_after_insert(const types::Sequence& sequence,
                                                     const std::optional<utils::Uuid>& inserted_clip_id,
                                                     const std::vector<utils::Uuid>& exclude_track_ids);

// Places the media on the lane of the active sequence: over whatever lies
// there when `overwrite` (nothing else moves), else inserted, moving the
// material at and after the start on that lane and, through a LinkedRipple,
// on the other lanes that take part, by the clip's length. On a video lane,
// media with sound also lands on the paired audio lane, linked to the
// picture, inside the undo group "Add linked clips"; a lone insert is the
// group "Insert clip", a lone overwrite one edit. Each command is its own
// edit transaction followed by `sequence-updated`. Answers the receipt as
// compact JSON with sorted keys: "clip_count", "clip_id",
// "linked_audio_clip_id", "ok", the placed range's "levels" at unity gain or
// "levels_unavailable" with the reason, and "note" when the media is the
// reference video the agent studied. `staged` is the accepted-change flag of
// the calling tool.
runtime::Task<Result<std::string>> place_from_media(platform::AppHandle& app,
                                                    std::shared_ptr<state::app::AppState> state, AddClipArgs args,
                                                    bool overwrite, bool staged);

// place_from_media in overwrite mode: the entry other features use to drop
// an item they have just made onto the timeline.
runtime::Task<Result<std::string>> add_clip_from_media(platform::AppHandle& app,
                                                       std::shared_ptr<state::app::AppState> state,
                                                       AddClipArgs args, bool staged);

// The runner of `add_clip_from_media` and `insert_clip_from_media`: "invalid
// args for {}: {}" (the called name) for an unreadable record; a call named
// exactly "insert_clip_from_media" inserts, any other overwrites.
runtime::Task<ToolOutcome> run_add_clip(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_av_link

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::tools_av_link::AddClipArgs>
    : tavik::json::Record<tavik::commands::agent_tools::tools_av_link::AddClipArgs, "AddClipArgs"> {
    using A = tavik::commands::agent_tools::tools_av_link::AddClipArgs;
    static constexpr auto fields = std::tuple{
        field<"media_id">(&A::media_id),
        field<"track_id">(&A::track_id),
        field<"start_sec">(&A::start_sec),
        field<"source_in_sec">(&A::source_in_sec).with_default(),
        field<"source_out_sec">(&A::source_out_sec).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::tools_av_link::AddClipArgs);
