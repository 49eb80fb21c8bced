#pragma once
// The arguments of `apply_transition` and the rules of its edge: the three
// vocabularies (types, alignments, edges, matched exactly), which edge of a
// clip meets a neighbour, when a transition would render as nothing and is
// refused, and the opacity ramp that a fade from or to black becomes at an
// edge without a neighbour. Nothing here changes the sequence.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "edit/edit_command.hpp"
#include "types/command_types.hpp"
#include "types/sequence.hpp"
#include "types/transition.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::domain_ops::transition {

struct ApplyTransitionArgs {
    std::string clip_id;
    std::string transition_type;
    double duration_sec = 0;
    std::optional<std::string> alignment;
    std::optional<std::string> edge;
    friend bool operator==(const ApplyTransitionArgs&, const ApplyTransitionArgs&) = default;
};

// Two clips touch when their cut lies within a millionth of a second.
inline constexpr double kTouchSlack = 1e-6;

struct EdgeInfo {
    double length_sec = 0;
    bool neighbour_in = false;   // a media clip on the same track ends where this one starts
    bool neighbour_out = false;  // a media clip on the same track starts where this one ends
    bool transition_in = false;
    bool transition_out = false;
    bool video_track = false;
    friend bool operator==(const EdgeInfo&, const EdgeInfo&) = default;
};

struct ResolvedEdge {
    sequence::ClipEdge edge = sequence::ClipEdge::In;
    bool lone = false;  // no neighbour: rendered as an opacity ramp
    friend bool operator==(const ResolvedEdge&, const ResolvedEdge&) = default;
};

// AgentToolRejected "unknown transition_type '{}' — use e.g. …", "unknown
// alignment '{}' — use Start, End, or Center", "unknown edge '{}' — use In
// or Out", quoting the text as received.
Result<types::TransitionType> parse_transition_type(std::string_view text);
Result<std::optional<types::TransitionAlign>> parse_alignment(const std::optional<std::string>& text);
Result<sequence::ClipEdge> parse_edge(std::string_view text);

// The edge facts of the first item with that id: "only media clips support
// transitions" for another kind, "media clip {} not found on the active
// sequence" when nothing has the id. Only media clips count as neighbours.
Result<EdgeInfo> clip_edge_info(const types::Sequence& sequence, const utils::Uuid& clip_id);

// The edge the transition goes on, or why none fits.
Result<ResolvedEdge> resolve_edge(const EdgeInfo& info, std::optional<sequence::ClipEdge> requested,
                                  const utils::Uuid& clip_id, types::TransitionType type);

// SetClipOpacity with two linear keys in clip time over the shorter of the
// fade and the clip: 0 → 1 from the start, or 1 → 0 up to the end.
edit::EditCommand fade_ramp_command(const utils::Uuid& clip_id, bool at_out, double clip_length_sec,
                                    double duration_sec);

// The ramp of fade_ramp_command laid over the clip's current opacity: keys of
// a keyframed opacity outside the ramp's span stay (a fade-out keeps an
// earlier fade-in, and a fade-in the rest of the curve); a static opacity is
// replaced.
edit::EditCommand ramp_over_opacity(edit::EditCommand ramp, const types::AnimatableValue<double>& current);

}  // namespace tavik::commands::agent_tools::domain_ops::transition

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::transition::ApplyTransitionArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::transition::ApplyTransitionArgs,
                          "ApplyTransitionArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::transition::ApplyTransitionArgs;
    static constexpr auto fields = std::tuple{
        field<"clip_id">(&A::clip_id),
        field<"transition_type">(&A::transition_type),
        field<"duration_sec">(&A::duration_sec),
        field<"alignment">(&A::alignment).with_default().skip_if_absent(),
        field<"edge">(&A::edge).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::transition::ApplyTransitionArgs);
