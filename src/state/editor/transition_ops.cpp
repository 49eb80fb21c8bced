#include "state/editor/transition_ops.hpp"

#include <optional>
#include <string>
#include <utility>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"

namespace tavik::state::editor {

namespace {

namespace ed = commands::edit;
using commands::sequence::ClipEdge;
using types::AudioCrossfade;
using types::Transition;

const char* edge_name(ClipEdge edge) { return edge == ClipEdge::In ? "In" : "Out"; }

// The media clip named by a command, or its refusal.
std::expected<types::clip::Clip*, TavikError> media_clip(types::Sequence& sequence, const utils::Uuid& clip_id,
                                                         const char* kind_message) {
    const auto at = find_clip(sequence, clip_id);
    if (!at) return std::unexpected(TavikError::edit_rejected(clip_not_found(clip_id)));
    auto* clip = sequence.tracks[at->track].clips[at->clip].get_if<types::clip::Clip>();
    if (clip == nullptr) return std::unexpected(TavikError::edit_rejected(kind_message));
    return clip;
}

std::optional<Transition>& video_slot(types::clip::Clip& clip, ClipEdge edge) {
    return edge == ClipEdge::In ? clip.transition_in : clip.transition_out;
}

std::optional<AudioCrossfade>& audio_slot(types::clip::Clip& clip, ClipEdge edge) {
    return edge == ClipEdge::In ? clip.audio_crossfade_in : clip.audio_crossfade_out;
}

ed::ApplyTransition reapply(const utils::Uuid& clip_id, ClipEdge edge, const Transition& t) {
    return ed::ApplyTransition{clip_id, edge, t.transition_type, t.duration, t.alignment, t.direction, t.feather};
}

EditOutcome apply_transition(types::Sequence& sequence, const ed::ApplyTransition& cmd) {
    auto clip = media_clip(sequence, cmd.clip_id, "Only media clips support transitions");
    if (!clip) return std::unexpected(std::move(clip.error()));
    auto& slot = video_slot(**clip, cmd.edge);
    EditCommand inverse = slot ? EditCommand(reapply(cmd.clip_id, cmd.edge, *slot))
                               : EditCommand(ed::RemoveTransition{cmd.clip_id, cmd.edge});
    const utils::Uuid id = slot ? slot->id : transition_id(cmd.clip_id, cmd.edge);
    slot = Transition{id, cmd.transition_type, cmd.duration, cmd.alignment, cmd.direction, cmd.feather};
    return one(std::move(inverse));
}

// A change of one field of the transition at an edge; `change` sets the
// field and answers the inverse built from the old transition.
template <class Change>
EditOutcome change_transition(types::Sequence& sequence, const utils::Uuid& clip_id, ClipEdge edge,
                              Change&& change) {
    auto clip = media_clip(sequence, clip_id, "Only media clips support transitions");
    if (!clip) return std::unexpected(std::move(clip.error()));
    auto& slot = video_slot(**clip, edge);
    if (!slot) return rejected(std::string("No transition at ") + edge_name(edge) + " edge");
    return one(change(slot));
}

EditOutcome apply_audio_transition(types::Sequence& sequence, const ed::ApplyAudioTransition& cmd) {
    auto clip = media_clip(sequence, cmd.clip_id, "Only media clips support audio transitions");
    if (!clip) return std::unexpected(std::move(clip.error()));
    auto& slot = audio_slot(**clip, cmd.edge);
    EditCommand inverse = slot ? EditCommand(ed::ApplyAudioTransition{cmd.clip_id, cmd.edge, *slot})
                               : EditCommand(ed::RemoveAudioTransition{cmd.clip_id, cmd.edge});
    slot = cmd.crossfade;
    return one(std::move(inverse));
}

EditOutcome remove_audio_transition(types::Sequence& sequence, const ed::RemoveAudioTransition& cmd) {
    auto clip = media_clip(sequence, cmd.clip_id, "Only media clips support audio transitions");
    if (!clip) return std::unexpected(std::move(clip.error()));
    auto& slot = audio_slot(**clip, cmd.edge);
    if (!slot) return rejected(std::string("No audio transition at ") + edge_name(cmd.edge) + " edge");
    ed::ApplyAudioTransition inverse{cmd.clip_id, cmd.edge, *slot};
    slot.reset();
    return one(std::move(inverse));
}

}  // namespace

utils::Uuid transition_id(const utils::Uuid& clip_id, ClipEdge edge) {
    return utils::Uuid::v5(clip_id, edge == ClipEdge::In ? "transition:in" : "transition:out");
}

EditOutcome dispatch_transition(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<ed::ApplyTransition>(&command)) return apply_transition(sequence, *c);
    if (const auto* c = std::get_if<ed::RemoveTransition>(&command)) {
        return change_transition(sequence, c->clip_id, c->edge, [&](std::optional<Transition>& slot) {
            EditCommand inverse = reapply(c->clip_id, c->edge, *slot);
            slot.reset();
            return inverse;
        });
    }
    if (const auto* c = std::get_if<ed::SetTransitionDuration>(&command)) {
        return change_transition(sequence, c->clip_id, c->edge, [&](std::optional<Transition>& slot) {
            return EditCommand(ed::SetTransitionDuration{c->clip_id, c->edge, std::exchange(slot->duration, c->duration)});
        });
    }
    if (const auto* c = std::get_if<ed::SetTransitionAlignment>(&command)) {
        return change_transition(sequence, c->clip_id, c->edge, [&](std::optional<Transition>& slot) {
            return EditCommand(
                ed::SetTransitionAlignment{c->clip_id, c->edge, std::exchange(slot->alignment, c->alignment)});
        });
    }
    if (const auto* c = std::get_if<ed::SetTransitionType>(&command)) {
        return change_transition(sequence, c->clip_id, c->edge, [&](std::optional<Transition>& slot) {
            return EditCommand(ed::SetTransitionType{c->clip_id, c->edge,
                                                     std::exchange(slot->transition_type, c->transition_type)});
        });
    }
    if (const auto* c = std::get_if<ed::SetTransitionDirection>(&command)) {
        return change_transition(sequence, c->clip_id, c->edge, [&](std::optional<Transition>& slot) {
            return EditCommand(
                ed::SetTransitionDirection{c->clip_id, c->edge, std::exchange(slot->direction, c->direction)});
        });
    }
    if (const auto* c = std::get_if<ed::SetTransitionFeather>(&command)) {
        return change_transition(sequence, c->clip_id, c->edge, [&](std::optional<Transition>& slot) {
            return EditCommand(
                ed::SetTransitionFeather{c->clip_id, c->edge, std::exchange(slot->feather, c->feather)});
        });
    }
    if (const auto* c = std::get_if<ed::ApplyAudioTransition>(&command)) return apply_audio_transition(sequence, *c);
    if (const auto* c = std::get_if<ed::RemoveAudioTransition>(&command)) {
        return remove_audio_transition(sequence, *c);
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_transition"));
}

}  // namespace tavik::state::editor
