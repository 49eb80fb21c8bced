#include "state/editor/edit_guard.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "state/editor/clip_lookup.hpp"

namespace tavik::state::editor {

namespace {

namespace ce = commands::edit;
using commands::edit::EditFamily;

// The families whose handlers change only the tracks, the caption
// documents (ripples shift unlinked cues) and the master volume.
bool edits_timeline_only(EditFamily family) {
    switch (family) {
        case EditFamily::Clip:
        case EditFamily::Trim:
        case EditFamily::Track:
        case EditFamily::Replace:
        case EditFamily::Linking:
        case EditFamily::Grouping:
        case EditFamily::Paste:
        case EditFamily::Text:
        case EditFamily::Layers: return true;
        default: return false;
    }
}

// The families of clip settings, effects and transitions: the kinds whose
// reach is known change one clip; the rest may change anything.
bool edits_clips(EditFamily family) {
    return family == EditFamily::ClipProperties || family == EditFamily::Effect ||
           family == EditFamily::Transitions;
}

EditReach reach_of(EditReach::Scope scope) { return EditReach{scope, {}, {}, {}, false}; }

// Collects what a command reaches, each track and clip once.
class Reached {
public:
    explicit Reached(const types::Sequence& sequence) : sequence_(sequence) {}

    // A track whose clips the handler may change in any way.
    void track(const utils::Uuid& id) {
        if (const auto at = find_track(sequence_, id)) add(whole_, *at);
    }

    // A track whose settings may change, and whose clips may be rearranged
    // or joined by new ones.
    void arranged(const utils::Uuid& id) {
        if (const auto at = find_track(sequence_, id)) add(arranged_, *at);
    }

    // A clip that may change or go, the first of its id as the handler
    // finds it, on its track arranged.
    void clip(const utils::Uuid& id) {
        if (const auto at = find_clip(sequence_, id)) clip_at(*at);
    }

    // The clip and the clip its link names: unlinking changes both.
    void clip_and_partner(const utils::Uuid& id) {
        const auto at = find_clip(sequence_, id);
        if (!at) return;
        clip_at(*at);
        if (const auto* partner = linked_partner(*at)) clip(*partner);
    }

    // The track the clip is on, whole, and that of the clip its link names:
    // a split shortens the clip and links its new piece to a piece on its
    // partner's track.
    void track_of_clip_and_partner(const utils::Uuid& id) {
        const auto at = find_clip(sequence_, id);
        if (!at) return;
        add(whole_, at->track);
        if (const auto* partner = linked_partner(*at)) {
            if (const auto p = find_clip(sequence_, *partner)) add(whole_, p->track);
        }
    }

    // The track, whole, and every track holding a clip that one of its media
    // clips links to: an insert splits the clip it lands in.
    void track_and_partners(const utils::Uuid& id) {
        const auto at = find_track(sequence_, id);
        if (!at) return;
        add(whole_, *at);
        std::unordered_set<utils::Uuid> partners;
        for (const auto& item : sequence_.tracks[*at].clips) {
            const auto* media = item.get_if<types::clip::Clip>();
            if (media != nullptr && media->linked_clip_id) partners.insert(*media->linked_clip_id);
        }
        if (partners.empty()) return;
        for (std::size_t t = 0; t < sequence_.tracks.size(); ++t) {
            const auto& clips = sequence_.tracks[t].clips;
            if (std::any_of(clips.begin(), clips.end(),
                            [&](const types::clip::ClipItem& c) { return partners.contains(c.id()); })) {
                add(whole_, t);
            }
        }
    }

    // Every member of the group.
    void group(const utils::Uuid& group_id) {
        for (std::size_t t = 0; t < sequence_.tracks.size(); ++t) {
            const auto& clips = sequence_.tracks[t].clips;
            for (std::size_t c = 0; c < clips.size(); ++c) {
                if (clips[c].group_id() == group_id) clip_at(ClipPosition{t, c});
            }
        }
    }

    EditReach listed(bool master_volume = false) && {
        EditReach reach{EditReach::Scope::Listed, {}, {}, {}, master_volume};
        for (const std::size_t t : whole_) reach.track_ids.push_back(sequence_.tracks[t].id);
        for (const std::size_t t : arranged_) {
            if (!contains(whole_, t)) reach.arranged_track_ids.push_back(sequence_.tracks[t].id);
        }
        // A clip on a track copied whole needs no copy of its own.
        for (const ClipPosition& at : clips_) {
            if (!contains(whole_, at.track)) reach.clips.push_back(at);
        }
        return reach;
    }

private:
    const types::Sequence& sequence_;
    std::vector<std::size_t> whole_;
    std::vector<std::size_t> arranged_;
    std::vector<ClipPosition> clips_;

    static bool contains(const std::vector<std::size_t>& tracks, std::size_t t) {
        return std::find(tracks.begin(), tracks.end(), t) != tracks.end();
    }
    static void add(std::vector<std::size_t>& tracks, std::size_t t) {
        if (!contains(tracks, t)) tracks.push_back(t);
    }

    void clip_at(const ClipPosition& at) {
        add(arranged_, at.track);
        const bool known = std::any_of(clips_.begin(), clips_.end(), [&](const ClipPosition& c) {
            return c.track == at.track && c.clip == at.clip;
        });
        if (!known) clips_.push_back(at);
    }

    const utils::Uuid* linked_partner(const ClipPosition& at) const {
        const auto* media = sequence_.tracks[at.track].clips[at.clip].get_if<types::clip::Clip>();
        return media != nullptr && media->linked_clip_id ? &*media->linked_clip_id : nullptr;
    }
};

template <class K>
const utils::Uuid* track_field(const EditCommand& command) {
    const auto* k = std::get_if<K>(&command);
    return k != nullptr ? &k->track_id : nullptr;
}

template <class K>
const utils::Uuid* clip_field(const EditCommand& command) {
    const auto* k = std::get_if<K>(&command);
    return k != nullptr ? &k->clip_id : nullptr;
}

// The track named by a command of one of the kinds whose handler changes
// that track alone.
template <class... Kinds>
const utils::Uuid* named_track(const EditCommand& command) {
    const utils::Uuid* out = nullptr;
    ((out = out != nullptr ? out : track_field<Kinds>(command)), ...);
    return out;
}

// The clip named by a command of one of the kinds whose handler changes
// that clip, or its neighbours, on its own track alone.
template <class... Kinds>
const utils::Uuid* named_clip(const EditCommand& command) {
    const utils::Uuid* out = nullptr;
    ((out = out != nullptr ? out : clip_field<Kinds>(command)), ...);
    return out;
}

// Kinds that change the named track's own settings, or add a clip to it.
const utils::Uuid* settings_or_new_clip(const EditCommand& command) {
    return named_track<ce::SetTrackMuted, ce::SetTrackVisible, ce::SetTrackLocked, ce::SetTrackHeight,
                       ce::ResetTrackHeight, ce::SetTrackColor, ce::SetTrackName, ce::SetTrackSolo,
                       ce::SetTrackVolume, ce::SetTrackPan, ce::SetTrackVolumeAnimated, ce::SetTrackPanAnimated,
                       ce::AddTrackVolumeKeyframe, ce::RemoveTrackVolumeKeyframe, ce::MoveTrackVolumeKeyframe,
                       ce::AddTrackPanKeyframe, ce::RemoveTrackPanKeyframe, ce::MoveTrackPanKeyframe,
                       ce::SetTrackAutomationMode, ce::AddTextClip, ce::AddColorMatte, ce::AddAdjustmentLayer>(
        command);
}

// Kinds that change the one clip they name (and re-sort its track).
const utils::Uuid* one_clip(const EditCommand& command) {
    return named_clip<ce::TrimClipStart, ce::TrimClipEnd, ce::SlipClip, ce::ReplaceClipMedia, ce::SetTextContent,
                      ce::SetTextStyle, ce::SetTextStroke, ce::SetTextStrokes, ce::SetTextMotion, ce::SetTextShadow,
                      ce::SetTextBackground, ce::SetTextAlign, ce::SetTextBoxSize, ce::SetTextPosition,
                      ce::SetColorMatteColor, ce::AddTextLayer, ce::AddShapeLayer, ce::DuplicateLayer,
                      ce::RemoveLayer, ce::RestoreLayer, ce::ReorderLayer, ce::SetLayerContent, ce::SetLayerStyle,
                      ce::SetShapeProps, ce::SetResponsivePin, ce::RemoveResponsivePin, ce::SetLayerPosition>(
        command);
}

// The clip settings, effects and transitions that change the one clip they
// name. Speed changes are not among them: they may ripple.
const utils::Uuid* one_clip_setting(const EditCommand& command) {
    return named_clip<ce::SetClipReverse, ce::SetClipOpacity, ce::SetClipVolume, ce::SetClipSpatial,
                      ce::SetBlendMode, ce::SetClipEnabled, ce::SetClipLabel, ce::SetFreezeFrame, ce::SetAudioGain,
                      ce::SetClipColorOps, ce::AddKeyframe, ce::RemoveKeyframe, ce::MoveKeyframe,
                      ce::SetKeyframeEasing, ce::AddVideoEffect, ce::RemoveVideoEffect, ce::RestoreVideoEffect,
                      ce::UpdateVideoEffect, ce::SetVideoEffectEnabled, ce::SetVideoEffectRange,
                      ce::SetVideoEffectParamAnimation, ce::AddMask, ce::RemoveMask, ce::RestoreMask,
                      ce::UpdateMaskPath, ce::UpdateMaskParams, ce::SetMaskPathKeyframes, ce::AddAudioEffect,
                      ce::RemoveAudioEffect, ce::UpdateAudioEffect, ce::SetAudioEffectEnabled,
                      ce::RestoreAudioEffect, ce::SetAudioRemix, ce::SetAudioSourceRange, ce::ApplyTransition,
                      ce::RemoveTransition, ce::SetTransitionDuration, ce::SetTransitionAlignment,
                      ce::SetTransitionType, ce::SetTransitionDirection, ce::SetTransitionFeather,
                      ce::ApplyAudioTransition, ce::RemoveAudioTransition>(command);
}

// Kinds that shift or reshape the neighbours of the clip they name, on its
// track.
const utils::Uuid* clip_and_neighbours(const EditCommand& command) {
    return named_clip<ce::RippleTrimClipStart, ce::RippleTrimClipEnd, ce::SlideClip>(command);
}

// The reach of the kinds the lists above leave out, or nothing for a kind
// not known here.
std::optional<EditReach> other_reach(const types::Sequence& sequence, const EditCommand& command) {
    Reached reached(sequence);
    const auto done = [&]() -> std::optional<EditReach> { return std::move(reached).listed(); };
    if (const auto* c = std::get_if<ce::AddClip>(&command)) {
        if (c->insert_mode == commands::sequence::InsertMode::Overwrite) {
            reached.track(c->track_id);
        } else {
            reached.track_and_partners(c->track_id);
        }
        return done();
    }
    if (const auto* c = std::get_if<ce::RemoveClips>(&command)) {
        if (c->ripple) return reach_of(EditReach::Scope::Timeline);
        for (const auto& id : c->clip_ids) reached.clip(id);
        return done();
    }
    if (const auto* c = std::get_if<ce::RestoreClips>(&command)) {
        for (const auto& clip : c->clips) reached.arranged(clip.track_id());
        return done();
    }
    if (const auto* c = std::get_if<ce::MoveClip>(&command)) {
        reached.clip(c->clip_id);
        reached.arranged(c->target_track_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::MoveClipWithMode>(&command)) {
        // Overwrites cut the clips below; inserts split and shift them.
        if (const auto at = find_clip(sequence, c->clip_id)) reached.track(sequence.tracks[at->track].id);
        reached.track_and_partners(c->target_track_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::RippleShift>(&command)) {
        reached.track(c->track_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::SplitClip>(&command)) {
        reached.track_of_clip_and_partner(c->clip_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::RollingTrim>(&command)) {
        reached.clip(c->left_clip_id);
        reached.clip(c->right_clip_id);
        return done();
    }
    if (std::holds_alternative<ce::SetMasterVolume>(command)) return std::move(reached).listed(true);
    if (const auto* c = std::get_if<ce::CloseGaps>(&command)) {
        // A range closes a shared gap: a ripple over the linked tracks.
        if (c->time_range) return reach_of(EditReach::Scope::Timeline);
        reached.track(c->track_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::LinkClips>(&command)) {
        reached.clip(c->video_clip_id);
        reached.clip(c->audio_clip_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::UnlinkClip>(&command)) {
        reached.clip_and_partner(c->clip_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::GroupClips>(&command)) {
        for (const auto& id : c->clip_ids) reached.clip(id);
        return done();
    }
    if (const auto* c = std::get_if<ce::UngroupClips>(&command)) {
        reached.group(c->group_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::PasteClips>(&command)) {
        reached.arranged(c->target_track_id);
        return done();
    }
    if (const auto* c = std::get_if<ce::PasteAttributes>(&command)) {
        for (const auto& id : c->target_clip_ids) reached.clip(id);
        return done();
    }
    return std::nullopt;
}

}  // namespace

EditReach edit_reach(const types::Sequence& sequence, const EditCommand& command, EditFamily family) {
    Reached reached(sequence);
    if (const utils::Uuid* id = edits_clips(family) ? one_clip_setting(command) : nullptr) {
        reached.clip(*id);
        return std::move(reached).listed();
    }
    if (!edits_timeline_only(family)) return family_reach(family);
    if (const utils::Uuid* track = settings_or_new_clip(command)) {
        reached.arranged(*track);
        return std::move(reached).listed();
    }
    if (const utils::Uuid* clip = one_clip(command)) {
        reached.clip(*clip);
        return std::move(reached).listed();
    }
    if (const utils::Uuid* clip = clip_and_neighbours(command)) {
        if (const auto at = find_clip(sequence, *clip)) reached.track(sequence.tracks[at->track].id);
        return std::move(reached).listed();
    }
    if (auto reach = other_reach(sequence, command)) return std::move(*reach);
    // Ripples, commands that add or remove tracks, and any kind not known
    // here.
    return family_reach(family);
}

EditReach family_reach(EditFamily family) {
    return reach_of(edits_timeline_only(family) ? EditReach::Scope::Timeline : EditReach::Scope::Whole);
}

namespace {

// Where a clip's record lives: moving a clip between places and tracks
// moves its record's owner, never the record, so the address names the
// clip through any rearrangement, without reading it.
const void* record_of(const types::clip::ClipItem& item) {
    return item.visit([](const auto& record) { return static_cast<const void*>(&record); });
}

bool listed(const std::vector<utils::Uuid>& ids, const utils::Uuid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

EditGuard::EditGuard(types::Sequence& sequence, EditReach reach) : reach_(std::move(reach)) {
#ifndef NDEBUG
    if (reach_.scope != EditReach::Scope::Whole) before_.emplace(sequence);
#endif
    switch (reach_.scope) {
        case EditReach::Scope::Nothing: break;
        case EditReach::Scope::Listed:
            for (const ClipPosition& at : reach_.clips) {
                const auto& item = sequence.tracks[at.track].clips[at.clip];
                named_.push_back(NamedClip{record_of(item), item});
            }
            for (auto& track : sequence.tracks) {
                if (listed(reach_.track_ids, track.id)) {
                    tracks_.push_back(track);
                } else if (listed(reach_.arranged_track_ids, track.id)) {
                    Arrangement arrangement;
                    arrangement.records.reserve(track.clips.size());
                    for (const auto& item : track.clips) arrangement.records.push_back(record_of(item));
                    // The track without its clips: they are put back at once.
                    std::vector<types::clip::ClipItem> clips = std::move(track.clips);
                    track.clips.clear();
                    arrangement.track = track;
                    track.clips = std::move(clips);
                    arrangements_.push_back(std::move(arrangement));
                }
            }
            master_volume_ = sequence.master_volume;
            break;
        case EditReach::Scope::Timeline:
            tracks_ = sequence.tracks;
            caption_documents_ = sequence.caption_documents;
            master_volume_ = sequence.master_volume;
            break;
        case EditReach::Scope::Whole: whole_.emplace(sequence); break;
    }
}

const EditGuard::NamedClip* EditGuard::named(const void* record) const {
    for (const auto& n : named_) {
        if (n.record == record) return &n;
    }
    return nullptr;
}

void EditGuard::restore(types::Sequence& sequence) && {
    switch (reach_.scope) {
        case EditReach::Scope::Nothing: break;
        case EditReach::Scope::Listed: {
            for (auto& copy : tracks_) {
                if (const auto at = find_track(sequence, copy.id)) sequence.tracks[*at] = std::move(copy);
            }
            // Every clip now on an arranged track, by its record; the ones
            // that were not there before are new and go.
            std::unordered_map<const void*, types::clip::ClipItem> present;
            for (const auto& arrangement : arrangements_) {
                if (const auto at = find_track(sequence, arrangement.track.id)) {
                    for (auto& item : sequence.tracks[*at].clips) {
                        const void* record = record_of(item);
                        present.emplace(record, std::move(item));
                    }
                }
            }
            for (auto& arrangement : arrangements_) {
                const auto at = find_track(sequence, arrangement.track.id);
                if (!at) continue;
                std::vector<types::clip::ClipItem> clips;
                clips.reserve(arrangement.records.size());
                for (const void* record : arrangement.records) {
                    if (const NamedClip* n = named(record)) {
                        clips.push_back(n->copy);
                    } else if (const auto it = present.find(record); it != present.end()) {
                        clips.push_back(std::move(it->second));
                    }
                }
                arrangement.track.clips = std::move(clips);
                sequence.tracks[*at] = std::move(arrangement.track);
            }
            if (reach_.master_volume) sequence.master_volume = master_volume_;
            break;
        }
        case EditReach::Scope::Timeline:
            sequence.tracks = std::move(tracks_);
            sequence.caption_documents = std::move(caption_documents_);
            sequence.master_volume = master_volume_;
            break;
        case EditReach::Scope::Whole: sequence = std::move(*whole_); break;
    }
}

#ifndef NDEBUG
std::optional<std::string> EditGuard::change_outside_reach(const types::Sequence& sequence) const {
    if (!before_) return std::nullopt;
    // The sequence as it was, with what the reach allows taken from now:
    // equal to now exactly when nothing else changed.
    types::Sequence allowed = *before_;
    if (reach_.scope == EditReach::Scope::Listed) {
        if (sequence.tracks.size() != allowed.tracks.size()) return "the number of tracks";
        // The clips now on arranged tracks, by record: each clip the command
        // does not name must still be among them, as it was.
        std::unordered_map<const void*, const types::clip::ClipItem*> present;
        for (const auto& track : sequence.tracks) {
            if (!listed(reach_.arranged_track_ids, track.id)) continue;
            for (const auto& item : track.clips) present.emplace(record_of(item), &item);
        }
        std::size_t arranged = 0;
        for (std::size_t t = 0; t < allowed.tracks.size(); ++t) {
            const utils::Uuid& id = allowed.tracks[t].id;
            if (sequence.tracks[t].id != id) return fmt::format("the order of the tracks at {}", t);
            if (listed(reach_.arranged_track_ids, id)) {
                const Arrangement& arrangement = arrangements_[arranged++];
                for (std::size_t c = 0; c < arrangement.records.size(); ++c) {
                    const void* record = arrangement.records[c];
                    if (named(record) != nullptr) continue;
                    const auto& was = allowed.tracks[t].clips[c];
                    const auto it = present.find(record);
                    if (it == present.end()) return "clip " + was.id().to_string() + ", which left its tracks";
                    if (!(*it->second == was)) return "clip " + was.id().to_string();
                }
            }
            if (listed(reach_.track_ids, id) || listed(reach_.arranged_track_ids, id)) {
                allowed.tracks[t] = sequence.tracks[t];
            }
            if (!(allowed.tracks[t] == sequence.tracks[t])) return "track " + id.to_string();
        }
        if (reach_.master_volume) allowed.master_volume = sequence.master_volume;
    } else if (reach_.scope == EditReach::Scope::Timeline) {
        allowed.tracks = sequence.tracks;
        allowed.caption_documents = sequence.caption_documents;
        allowed.master_volume = sequence.master_volume;
    }
    // A number that is not a number never equals itself; the editor does
    // not change these, so one that stayed NaN is unchanged.
    const auto same_number = [](auto& was, auto now) {
        if (std::isnan(was) && std::isnan(now)) was = now;
    };
    same_number(allowed.fps, sequence.fps);
    same_number(allowed.pixel_aspect_ratio, sequence.pixel_aspect_ratio);
    same_number(allowed.master_volume, sequence.master_volume);
    if (!(allowed.caption_documents == sequence.caption_documents)) return std::string("the caption documents");
    if (allowed.master_volume != sequence.master_volume) return std::string("the master volume");
    if (!(allowed == sequence)) return std::string("a field of the sequence besides its tracks");
    return std::nullopt;
}
#endif

}  // namespace tavik::state::editor
