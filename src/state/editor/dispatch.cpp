#include "state/editor/dispatch.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "edit/edit_command.hpp"
#include "state/editor/caption_anchor.hpp"
#include "state/editor/caption_doc_ops.hpp"
#include "state/editor/caption_ops.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/clip_ops.hpp"
#include "state/editor/edit_guard.hpp"
#include "state/editor/effect_ops.hpp"
#include "state/editor/group_ops.hpp"
#include "state/editor/keyframe_bounds.hpp"
#include "state/editor/layer_ops.hpp"
#include "state/editor/link_ops.hpp"
#include "state/editor/marker_ops.hpp"
#include "state/editor/paste_ops.hpp"
#include "state/editor/pending_families.hpp"
#include "state/editor/property_ops.hpp"
#include "state/editor/replace_ops.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/text_ops.hpp"
#include "state/editor/track_ops.hpp"
#include "state/editor/transition_ops.hpp"
#include "state/editor/trim_ops.hpp"
#include "state/editor/validation.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::state::editor {

namespace {

namespace ce = commands::edit;
using commands::edit::EditFamily;
using types::Time;

bool track_is_audio(const types::Sequence& sequence, const utils::Uuid& track_id) {
    const auto t = find_track(sequence, track_id);
    return t && sequence.tracks[*t].track_type == types::TrackType::Audio;
}

// A clip that cannot be found counts as not being on an audio track; its
// handler reports the missing id.
bool clip_on_audio(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    const auto c = find_clip(sequence, clip_id);
    return c && sequence.tracks[c->track].track_type == types::TrackType::Audio;
}

// The grid of one command: frames, or samples when the sequence edits audio
// in samples and the command targets audio tracks.
class Grid {
public:
    Grid(double fps, std::uint32_t sample_rate) : fps_(fps), sample_rate_(sample_rate) {}

    Time snap(const Time& t) const {
        if (sample_rate_ != 0) {
            const double samples = t.to_seconds() * static_cast<double>(sample_rate_);
            return Time::from_rational(utils::exact_fraction::round_saturating(samples), sample_rate_);
        }
        return Time::from_frames(t.to_frames(fps_), fps_);
    }

private:
    double fps_;
    std::uint32_t sample_rate_;
};

class Snapper {
public:
    explicit Snapper(const types::Sequence& sequence)
        : sequence_(sequence),
          samples_(sequence.audio_time_units.value_or(false) && sequence.sample_rate != 0) {}

    double fps() const { return sequence_.fps; }
    Grid frames() const { return Grid(sequence_.fps, 0); }
    // `audio` is asked only when the sequence edits audio in samples.
    template <class Audio>
    Grid grid(Audio&& audio) const {
        return Grid(sequence_.fps, samples_ && audio() ? sequence_.sample_rate : 0);
    }

private:
    const types::Sequence& sequence_;
    bool samples_;
};

// The command copied as its own kind, then changed by `change`.
template <class K, class F>
EditCommand changed_copy(const K& kind, F&& change) {
    EditCommand out(std::in_place_type<K>, kind);
    change(*std::get_if<K>(&out));
    return out;
}

template <class K>
void snapshot_clip(const types::Sequence& sequence, const EditCommand& command,
                   std::vector<types::clip::ClipItem>& out) {
    if (const auto* k = std::get_if<K>(&command)) {
        if (auto clip = keyframe_bounds::snapshot(sequence, k->clip_id)) out.push_back(std::move(*clip));
    }
}

template <class K>
void snapshot_speed_keyframe_clip(const types::Sequence& sequence, const EditCommand& command,
                                  std::vector<types::clip::ClipItem>& out) {
    if (const auto* k = std::get_if<K>(&command);
        k && k->property == commands::sequence::KeyframeProp::Speed) {
        snapshot_clip<K>(sequence, command, out);
    }
}

}  // namespace

std::optional<EditCommand> snap_to_grid(const types::Sequence& sequence, const EditCommand& command) {
    if (!std::isfinite(sequence.fps) || !(sequence.fps > 0)) return std::nullopt;
    const Snapper s(sequence);

    if (const auto* k = std::get_if<ce::AddClip>(&command)) {
        return changed_copy(*k, [&](ce::AddClip& c) {
            const Grid g = s.grid([&] { return track_is_audio(sequence, c.track_id); });
            c.timeline_in = g.snap(c.timeline_in);
            c.source_out = c.source_in + g.snap(c.source_out - c.source_in);
        });
    }
    if (const auto* k = std::get_if<ce::MoveClip>(&command)) {
        return changed_copy(*k, [&](ce::MoveClip& c) {
            const Grid g = s.grid([&] {
                return clip_on_audio(sequence, c.clip_id) && track_is_audio(sequence, c.target_track_id);
            });
            c.target_timeline_in = g.snap(c.target_timeline_in);
        });
    }
    if (const auto* k = std::get_if<ce::MoveClipWithMode>(&command)) {
        return changed_copy(*k, [&](ce::MoveClipWithMode& c) {
            const Grid g = s.grid([&] {
                return clip_on_audio(sequence, c.clip_id) && track_is_audio(sequence, c.target_track_id);
            });
            c.target_timeline_in = g.snap(c.target_timeline_in);
        });
    }
    if (const auto* k = std::get_if<ce::TrimClipStart>(&command)) {
        return changed_copy(*k, [&](ce::TrimClipStart& c) {
            const Grid g = s.grid([&] { return clip_on_audio(sequence, c.clip_id); });
            const Time snapped = g.snap(c.new_timeline_in);
            c.new_source_in = c.new_source_in + (snapped - c.new_timeline_in);
            c.new_timeline_in = snapped;
        });
    }
    if (const auto* k = std::get_if<ce::TrimClipEnd>(&command)) {
        return changed_copy(*k, [&](ce::TrimClipEnd& c) {
            const Grid g = s.grid([&] { return clip_on_audio(sequence, c.clip_id); });
            const Time snapped = g.snap(c.new_timeline_out);
            c.new_source_out = c.new_source_out + (snapped - c.new_timeline_out);
            c.new_timeline_out = snapped;
        });
    }
    if (const auto* k = std::get_if<ce::RippleTrimClipStart>(&command)) {
        return changed_copy(*k, [&](ce::RippleTrimClipStart& c) {
            c.delta = s.grid([&] { return clip_on_audio(sequence, c.clip_id); }).snap(c.delta);
        });
    }
    if (const auto* k = std::get_if<ce::RippleTrimClipEnd>(&command)) {
        return changed_copy(*k, [&](ce::RippleTrimClipEnd& c) {
            c.delta = s.grid([&] { return clip_on_audio(sequence, c.clip_id); }).snap(c.delta);
        });
    }
    if (const auto* k = std::get_if<ce::SlideClip>(&command)) {
        return changed_copy(*k, [&](ce::SlideClip& c) {
            c.delta = s.grid([&] { return clip_on_audio(sequence, c.clip_id); }).snap(c.delta);
        });
    }
    if (const auto* k = std::get_if<ce::RollingTrim>(&command)) {
        return changed_copy(*k, [&](ce::RollingTrim& c) {
            c.delta = s.grid([&] {
                           return clip_on_audio(sequence, c.left_clip_id) &&
                                  clip_on_audio(sequence, c.right_clip_id);
                       }).snap(c.delta);
        });
    }
    if (const auto* k = std::get_if<ce::SplitClip>(&command)) {
        return changed_copy(*k, [&](ce::SplitClip& c) {
            c.at = s.grid([&] { return clip_on_audio(sequence, c.clip_id); }).snap(c.at);
        });
    }
    if (const auto* k = std::get_if<ce::SplitCaption>(&command)) {
        return changed_copy(*k, [&](ce::SplitCaption& c) { c.at = s.frames().snap(c.at); });
    }
    if (const auto* k = std::get_if<ce::AddNestedClip>(&command)) {
        return changed_copy(*k,
                            [&](ce::AddNestedClip& c) { c.timeline_in = s.frames().snap(c.timeline_in); });
    }
    if (const auto* k = std::get_if<ce::AddTextClip>(&command)) {
        return changed_copy(*k, [&](ce::AddTextClip& c) {
            std::tie(c.timeline_in, c.timeline_out) = conform_range(c.timeline_in, c.timeline_out, s.fps());
        });
    }
    if (const auto* k = std::get_if<ce::AddCaptionClip>(&command)) {
        return changed_copy(*k, [&](ce::AddCaptionClip& c) {
            std::tie(c.timeline_in, c.timeline_out) = conform_range(c.timeline_in, c.timeline_out, s.fps());
        });
    }
    if (const auto* k = std::get_if<ce::AddCaptionCue>(&command)) {
        return changed_copy(*k, [&](ce::AddCaptionCue& c) {
            std::tie(c.start, c.end) = conform_range(c.start, c.end, s.fps());
        });
    }
    if (const auto* k = std::get_if<ce::UpdateCaptionCueRange>(&command)) {
        return changed_copy(*k, [&](ce::UpdateCaptionCueRange& c) {
            std::tie(c.start, c.end) = conform_range(c.start, c.end, s.fps());
        });
    }
    return std::nullopt;
}

std::vector<types::clip::ClipItem> timing_snapshot(const types::Sequence& sequence,
                                                   const EditCommand& command) {
    std::vector<types::clip::ClipItem> out;
    snapshot_clip<ce::ReplaceClipMedia>(sequence, command, out);
    snapshot_clip<ce::TrimClipStart>(sequence, command, out);
    snapshot_clip<ce::TrimClipEnd>(sequence, command, out);
    snapshot_clip<ce::RippleTrimClipStart>(sequence, command, out);
    snapshot_clip<ce::RippleTrimClipEnd>(sequence, command, out);
    snapshot_clip<ce::SetClipSpeed>(sequence, command, out);
    snapshot_clip<ce::SetClipSpeedRamp>(sequence, command, out);
    snapshot_clip<ce::SetClipReverse>(sequence, command, out);
    snapshot_clip<ce::SetAudioRemix>(sequence, command, out);
    if (const auto* k = std::get_if<ce::RollingTrim>(&command)) {
        for (const auto* id : {&k->left_clip_id, &k->right_clip_id}) {
            if (auto clip = keyframe_bounds::snapshot(sequence, *id)) out.push_back(std::move(*clip));
        }
    }
    snapshot_speed_keyframe_clip<ce::AddKeyframe>(sequence, command, out);
    snapshot_speed_keyframe_clip<ce::RemoveKeyframe>(sequence, command, out);
    snapshot_speed_keyframe_clip<ce::MoveKeyframe>(sequence, command, out);
    snapshot_speed_keyframe_clip<ce::SetKeyframeEasing>(sequence, command, out);
    return out;
}

const FamilyHandlers& SequenceEditor::handlers() {
    static const FamilyHandlers table = [] {
        FamilyHandlers t{};
        t.fill(&dispatch_pending);
        t[static_cast<std::size_t>(EditFamily::Clip)] = &dispatch_clip;
        t[static_cast<std::size_t>(EditFamily::Trim)] = &dispatch_trim;
        t[static_cast<std::size_t>(EditFamily::Track)] = &dispatch_track;
        t[static_cast<std::size_t>(EditFamily::Transitions)] = &dispatch_transition;
        t[static_cast<std::size_t>(EditFamily::Replace)] = &dispatch_replace;
        t[static_cast<std::size_t>(EditFamily::Linking)] = &dispatch_linking;
        t[static_cast<std::size_t>(EditFamily::Grouping)] = &dispatch_grouping;
        t[static_cast<std::size_t>(EditFamily::Paste)] = &dispatch_paste;
        t[static_cast<std::size_t>(EditFamily::Marker)] = &dispatch_marker;
        t[static_cast<std::size_t>(EditFamily::Sequence)] = &dispatch_sequence;
        t[static_cast<std::size_t>(EditFamily::CaptionClips)] = &dispatch_caption_clip;
        t[static_cast<std::size_t>(EditFamily::Subtitle)] = &dispatch_subtitle;
        t[static_cast<std::size_t>(EditFamily::ClipProperties)] = &dispatch_property;
        t[static_cast<std::size_t>(EditFamily::Effect)] = &dispatch_effect;
        t[static_cast<std::size_t>(EditFamily::Text)] = &dispatch_text;
        t[static_cast<std::size_t>(EditFamily::Layers)] = &dispatch_layer;
        return t;
    }();
    return table;
}

EditOutcome SequenceEditor::apply(types::Sequence& sequence, const EditCommand& command) {
    return apply_with(handlers(), sequence, command);
}

EditOutcome SequenceEditor::apply_with(const FamilyHandlers& handlers, types::Sequence& sequence,
                                       const EditCommand& command) {
    const std::optional<EditCommand> snapped = snap_to_grid(sequence, command);
    const EditCommand& effective = snapped ? *snapped : command;

    if (auto valid = validate_command(sequence, effective); !valid) {
        return std::unexpected(std::move(valid.error()));
    }

    std::vector<types::clip::ClipItem> snapshot = timing_snapshot(sequence, effective);

    const EditFamily family = commands::edit::family_of(effective);
    const FamilyHandler handler = handlers[static_cast<std::size_t>(family)];
    // The reach is known for the editor's own handlers; one put in their
    // place may change whatever its family may.
    const bool own = handler == SequenceEditor::handlers()[static_cast<std::size_t>(family)];
    EditGuard guard(sequence, handler == &dispatch_pending ? EditReach{EditReach::Scope::Nothing, {}, {}, {}, false}
                              : own                        ? edit_reach(sequence, effective, family)
                                                           : family_reach(family));
    EditOutcome inverse = handler(sequence, effective);
#ifndef NDEBUG
    if (own) {
        if (const auto outside = guard.change_outside_reach(sequence)) {
            std::fprintf(stderr, "SequenceEditor: %.*s changed %s, outside the reach its guard copied\n",
                         static_cast<int>(commands::edit::kind_name(effective).size()),
                         commands::edit::kind_name(effective).data(), outside->c_str());
            std::abort();
        }
    }
#endif
    if (!inverse) {
        std::move(guard).restore(sequence);
        return inverse;
    }

    keyframe_bounds::finish(sequence, std::move(snapshot), *inverse);
    caption_anchor::sync_linked_caption_cues(sequence);
    return inverse;
}

}  // namespace tavik::state::editor
