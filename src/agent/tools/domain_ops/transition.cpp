#include "agent/tools/domain_ops/transition.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/executor_args.hpp"
#include "types/clip/media.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::agent_tools::domain_ops::transition {

namespace {

TavikError transition_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

// The enumeration's own names, matched exactly (case included).
template <class E>
std::optional<E> exact_name(std::string_view text) {
    auto read = json::from_value<E>(nlohmann::json(std::string(text)));
    if (!read) return std::nullopt;
    return *read;
}

}  // namespace

Result<types::TransitionType> parse_transition_type(std::string_view text) {
    if (auto type = exact_name<types::TransitionType>(text)) return *type;
    return std::unexpected(transition_rejected(
        fmt::format("unknown transition_type '{}' \u2014 use e.g. Dissolve, DipToBlack, DipToWhite, Fade, Wipe, "
                    "Slide, Push, ZoomIn, ZoomOut, LumaFade",
                    text)));
}

Result<std::optional<types::TransitionAlign>> parse_alignment(const std::optional<std::string>& text) {
    if (!text) return std::optional<types::TransitionAlign>{};
    if (auto align = exact_name<types::TransitionAlign>(*text)) return std::optional{*align};
    return std::unexpected(
        transition_rejected(fmt::format("unknown alignment '{}' \u2014 use Start, End, or Center", *text)));
}

Result<sequence::ClipEdge> parse_edge(std::string_view text) {
    if (auto edge = exact_name<sequence::ClipEdge>(text)) return *edge;
    return std::unexpected(transition_rejected(fmt::format("unknown edge '{}' \u2014 use In or Out", text)));
}

Result<EdgeInfo> clip_edge_info(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const types::Track& track : sequence.tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            if (item.id() != clip_id) continue;
            const auto* clip = item.get_if<types::clip::Clip>();
            if (clip == nullptr) return std::unexpected(transition_rejected("only media clips support transitions"));
            EdgeInfo info;
            const double in = clip->timeline_in.to_seconds();
            const double out = clip->timeline_out.to_seconds();
            info.length_sec = out - in;
            info.transition_in = clip->transition_in.has_value();
            info.transition_out = clip->transition_out.has_value();
            info.video_track = track.track_type == types::TrackType::Video;
            for (const types::clip::ClipItem& other_item : track.clips) {
                const auto* other = other_item.get_if<types::clip::Clip>();
                if (other == nullptr || other->id == clip->id) continue;
                if (std::abs(other->timeline_out.to_seconds() - in) <= kTouchSlack) info.neighbour_in = true;
                if (std::abs(other->timeline_in.to_seconds() - out) <= kTouchSlack) info.neighbour_out = true;
            }
            return info;
        }
    }
    return std::unexpected(
        transition_rejected("media clip " + clip_id.to_string() + " not found on the active sequence"));
}

Result<ResolvedEdge> resolve_edge(const EdgeInfo& info, std::optional<sequence::ClipEdge> requested,
                                  const utils::Uuid& clip_id, types::TransitionType type) {
    using sequence::ClipEdge;
    if (requested) {
        const bool neighbour = *requested == ClipEdge::In ? info.neighbour_in : info.neighbour_out;
        if (neighbour) return ResolvedEdge{*requested, false};
        if (type != types::TransitionType::Fade && type != types::TransitionType::DipToBlack) {
            return std::unexpected(transition_rejected(fmt::format(
                "no adjacent clip at the {} edge \u2014 a transition needs a cut between two clips (a lone-edge "
                "transition renders as a no-op). Fade and DipToBlack DO work here: they are applied as a fade "
                "from/to black",
                *requested == ClipEdge::In ? "In (head)" : "Out (tail)")));
        }
        if (info.video_track) return ResolvedEdge{*requested, true};
        return std::unexpected(transition_rejected(
            "no adjacent clip at that edge, and an audio clip has no opacity to ramp \u2014 use set_audio_fade for an "
            "audio fade in/out"));
    }
    if (info.neighbour_out && !info.neighbour_in) return ResolvedEdge{ClipEdge::Out, false};
    if (info.neighbour_in && !info.neighbour_out) return ResolvedEdge{ClipEdge::In, false};
    if (info.neighbour_in && info.neighbour_out) {
        const auto has = [](bool set) { return set ? "has a transition" : "no transition"; };
        return std::unexpected(transition_rejected(fmt::format(
            "clip {} has a cut on both edges (In: {}; Out: {}) \u2014 pass edge \"In\" for the cut before it or "
            "\"Out\" for the cut after it. A transition already on that edge is replaced in place.",
            clip_id.to_string(), has(info.transition_in), has(info.transition_out))));
    }
    return std::unexpected(transition_rejected(fmt::format(
        "clip {} has no adjacent clip on either edge \u2014 a transition needs a cut between two clips. For a fade "
        "from/to black on a clip with no neighbor, pass transition_type Fade or DipToBlack AND an explicit edge "
        "(\"In\" to fade in, \"Out\" to fade out)",
        clip_id.to_string())));
}

edit::EditCommand fade_ramp_command(const utils::Uuid& clip_id, bool at_out, double clip_length_sec,
                                    double duration_sec) {
    const double ramp = std::min(duration_sec, clip_length_sec);
    const auto key = [](double seconds, double value) {
        return types::Keyframe<double>{executor::seconds_to_time(seconds), value, types::easing::Linear{}};
    };
    std::vector<types::Keyframe<double>> keys;
    if (at_out) {
        keys = {key(clip_length_sec - ramp, 1.0), key(clip_length_sec, 0.0)};
    } else {
        keys = {key(0, 0.0), key(ramp, 1.0)};
    }
    edit::SetClipOpacity command;
    command.clip_id = clip_id;
    command.value = types::Animated<double>{std::move(keys)};
    return edit::EditCommand{std::move(command)};
}

edit::EditCommand ramp_over_opacity(edit::EditCommand ramp, const types::AnimatableValue<double>& current) {
    const auto* old = std::get_if<types::Animated<double>>(&current);
    auto* command = std::get_if<edit::SetClipOpacity>(&ramp);
    if (old == nullptr || command == nullptr) return ramp;
    auto* ramped = std::get_if<types::Animated<double>>(&command->value);
    if (ramped == nullptr || ramped->keyframes.empty()) return ramp;
    const types::Time first = ramped->keyframes.front().time;
    const types::Time last = ramped->keyframes.back().time;
    std::vector<types::Keyframe<double>> keys;
    for (const types::Keyframe<double>& key : old->keyframes) {
        if (key.time < first || last < key.time) keys.push_back(key);
    }
    keys.insert(keys.end(), ramped->keyframes.begin(), ramped->keyframes.end());
    std::stable_sort(keys.begin(), keys.end(),
                     [](const types::Keyframe<double>& a, const types::Keyframe<double>& b) { return a.time < b.time; });
    ramped->keyframes = std::move(keys);
    return ramp;
}

}  // namespace tavik::commands::agent_tools::domain_ops::transition

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::domain_ops::transition::ApplyTransitionArgs);
