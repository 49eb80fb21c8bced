#pragma once
// What the user has in mind when a tool names no clip: the editor focus
// (playhead and selection) that may travel with a tool call, and the rules
// by which a tool turns ids, the selection or the playhead into media clips
// of the active sequence. Pure reads over a borrowed project or sequence;
// clips handed back point into it.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "types/clip/media.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::focus {

// The editor's playhead (seconds on the active sequence) and its selection
// at the moment of the call; carried as `_focus` inside a tool's arguments.
struct EditorFocus {
    std::optional<double> playhead_sec;
    std::vector<std::string> selected_clip_ids;  // as received, parsed when used
    friend bool operator==(const EditorFocus&, const EditorFocus&) = default;
};

// The active sequence, or the active-sequence lookup's error unchanged.
Result<const types::Sequence*> active_sequence(const types::ProjectState& project);

// The first media clip with `id`, tracks and items in stored order.
const types::clip::Clip* find_media_clip(const types::Sequence& sequence, const utils::Uuid& id);

// Every media clip, sorted stably by start: equal starts keep track order,
// then item order.
std::vector<const types::clip::Clip*> media_clips_in_order(const types::Sequence& sequence);

// The media clips with timeline_in <= t < timeline_out, in timeline order.
std::vector<const types::clip::Clip*> clips_at(const types::Sequence& sequence, double seconds);

// Each text as a UUID, in order; AgentToolRejected "invalid clip_id: {}"
// for the first that is not one.
Result<std::vector<utils::Uuid>> parse_ids(const std::vector<std::string>& ids);

// The explicit ids when there are any, else the selection, else the clips
// under the playhead; each id must name a media clip ("media clip {} not
// found on the active sequence"). The result is in timeline order and never
// empty: "no clip under the playhead at {:.3}s; pass clip_ids or select
// clips", or "no target: …" without ids, selection or playhead.
Result<std::vector<const types::clip::Clip*>> resolve_target_clips(const types::Sequence& sequence,
                                                             const std::vector<std::string>& clip_ids,
                                                             const EditorFocus& focus);

}  // namespace tavik::commands::agent_tools::focus

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::focus::EditorFocus>
    : tavik::json::Record<tavik::commands::agent_tools::focus::EditorFocus, "EditorFocus"> {
    using F = tavik::commands::agent_tools::focus::EditorFocus;
    static constexpr auto fields = std::tuple{
        field<"playhead_sec">(&F::playhead_sec).with_default(),
        field<"selected_clip_ids">(&F::selected_clip_ids).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::focus::EditorFocus);
