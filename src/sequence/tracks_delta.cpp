#include "sequence/tracks_delta.hpp"
#include "utils/json/value.hpp"

#include <utility>

namespace tavik::commands::sequence {

namespace {

namespace ce = commands::edit;

// Every field of the track but its clips, without copying them (a field
// added to Track must be added here too; the delta tests compare the shell
// with the whole track).
types::Track without_clips(const types::Track& t) {
    return types::Track{t.id,
                        t.name,
                        t.track_type,
                        {},
                        t.is_locked,
                        t.is_muted,
                        t.is_visible,
                        t.height,
                        t.height_override,
                        t.color,
                        t.volume,
                        t.pan,
                        t.is_solo,
                        t.automation_mode,
                        t.sync_locked};
}

bool same_order(const std::vector<types::clip::ClipItem>& before,
                const std::vector<types::clip::ClipItem>& after) {
    if (before.size() != after.size()) return false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].id() != after[i].id()) return false;
    }
    return true;
}

}  // namespace

TrackPatch TrackPatch::between(const types::Track& before, const types::Track& after) {
    TrackPatch patch{without_clips(after), {}, std::nullopt};
    std::unordered_map<utils::Uuid, const types::clip::ClipItem*> old;
    old.reserve(before.clips.size());
    for (const auto& clip : before.clips) old.emplace(clip.id(), &clip);
    for (const auto& clip : after.clips) {
        const auto it = old.find(clip.id());
        if (it == old.end() || !(*it->second == clip)) patch.clips.push_back(clip);
    }
    if (!same_order(before.clips, after.clips)) {
        std::vector<utils::Uuid> order;
        order.reserve(after.clips.size());
        for (const auto& clip : after.clips) order.push_back(clip.id());
        patch.order = std::move(order);
    }
    return patch;
}

DeltaTracker DeltaTracker::begin(const types::Sequence& sequence, const ce::EditCommand& command) {
    DeltaTracker tracker;
    tracker.base_revision_ = sequence.version;
    auto refs = command_refs(command);
    if (!refs) {
        tracker.enabled_ = false;
        return tracker;
    }
    tracker.pending_.insert(refs->clip_ids.begin(), refs->clip_ids.end());
    if (refs->track_id) tracker.track_ids_.insert(*refs->track_id);
    tracker.resolve_pending(sequence.tracks);
    for (const auto& track : sequence.tracks) {
        if (tracker.track_ids_.contains(track.id)) tracker.before_.try_emplace(track.id, track);
    }
    return tracker;
}

void DeltaTracker::resolve_pending(const std::vector<types::Track>& tracks) {
    if (pending_.empty()) return;
    std::unordered_set<utils::Uuid> partners;
    for (const auto& track : tracks) {
        for (const auto& clip : track.clips) {
            const auto it = pending_.find(clip.id());
            if (it == pending_.end()) continue;
            pending_.erase(it);
            resolved_.insert(clip.id());
            track_ids_.insert(track.id);
            if (const auto* media = clip.get_if<types::clip::Clip>(); media && media->linked_clip_id) {
                partners.insert(*media->linked_clip_id);
            }
        }
    }
    if (partners.empty()) return;
    for (const auto& track : tracks) {
        if (track_ids_.contains(track.id)) continue;
        for (const auto& clip : track.clips) {
            if (partners.contains(clip.id())) {
                track_ids_.insert(track.id);
                break;
            }
        }
    }
}

std::optional<SequenceTracksDelta> DeltaTracker::finish(const types::Sequence& sequence,
                                                        const std::vector<ce::EditCommand>& inverse) && {
    if (!enabled_) return std::nullopt;
    for (const auto& command : inverse) {
        auto refs = command_refs(command);
        if (!refs) return std::nullopt;
        for (const auto& id : refs->clip_ids) {
            if (!resolved_.contains(id)) pending_.insert(id);
        }
        if (refs->track_id) track_ids_.insert(*refs->track_id);
    }
    resolve_pending(sequence.tracks);
    if (!pending_.empty()) return std::nullopt;

    SequenceTracksDelta delta{sequence.id, base_revision_, sequence.version, {}, {}};
    for (const auto& track : sequence.tracks) {
        if (!track_ids_.contains(track.id)) continue;
        if (const auto it = before_.find(track.id); it != before_.end()) {
            delta.track_patches.push_back(TrackPatch::between(it->second, track));
        } else {
            delta.tracks.push_back(track);
        }
    }
    if (delta.tracks.size() + delta.track_patches.size() != track_ids_.size()) return std::nullopt;
    return delta;
}

namespace {

// Fills `command` from `first_inverse` when the command is of kind K and
// the inverse of kind I.
template <class K, class I, class Fill>
void fill_from(ce::EditCommand& command, const ce::EditCommand* first_inverse, Fill&& fill) {
    auto* k = std::get_if<K>(&command);
    if (k == nullptr || first_inverse == nullptr) return;
    if (const auto* inv = std::get_if<I>(first_inverse)) fill(*k, *inv);
}

template <class K>
void fill_clip_id(ce::EditCommand& command, const ce::EditCommand* first_inverse) {
    fill_from<K, ce::RemoveClips>(command, first_inverse, [](K& k, const ce::RemoveClips& inv) {
        if (!k.clip_id && !inv.clip_ids.empty()) k.clip_id = inv.clip_ids.front();
    });
}

template <class K>
void fill_pasted_ids(ce::EditCommand& command, const ce::EditCommand* first_inverse) {
    fill_from<K, ce::RemoveClips>(command, first_inverse, [](K& k, const ce::RemoveClips& inv) {
        if (!k.clip_ids || k.clip_ids->empty()) k.clip_ids = inv.clip_ids;
    });
}

template <class K, class I, auto KField, auto IField>
void fill_id(ce::EditCommand& command, const ce::EditCommand* first_inverse) {
    fill_from<K, I>(command, first_inverse, [](K& k, const I& inv) {
        if (!(k.*KField)) k.*KField = inv.*IField;
    });
}

}  // namespace

void record_replay_ids(ce::EditCommand& command, const ce::EditCommand* first_inverse) {
    fill_clip_id<ce::AddClip>(command, first_inverse);
    fill_clip_id<ce::AddTextClip>(command, first_inverse);
    fill_clip_id<ce::AddCaptionClip>(command, first_inverse);
    fill_clip_id<ce::AddColorMatte>(command, first_inverse);
    fill_clip_id<ce::AddAdjustmentLayer>(command, first_inverse);
    fill_id<ce::AddTrack, ce::RemoveTrack, &ce::AddTrack::track_id, &ce::RemoveTrack::track_id>(
        command, first_inverse);
    fill_id<ce::AddTextLayer, ce::RemoveLayer, &ce::AddTextLayer::layer_id, &ce::RemoveLayer::layer_id>(
        command, first_inverse);
    fill_id<ce::AddShapeLayer, ce::RemoveLayer, &ce::AddShapeLayer::layer_id, &ce::RemoveLayer::layer_id>(
        command, first_inverse);
    fill_id<ce::DuplicateLayer, ce::RemoveLayer, &ce::DuplicateLayer::new_layer_id,
            &ce::RemoveLayer::layer_id>(command, first_inverse);
    fill_pasted_ids<ce::PasteClips>(command, first_inverse);
    fill_pasted_ids<ce::PasteInsert>(command, first_inverse);
    fill_id<ce::GroupClips, ce::UngroupClips, &ce::GroupClips::group_id, &ce::UngroupClips::group_id>(
        command, first_inverse);
    fill_id<ce::AddVideoEffect, ce::RemoveVideoEffect, &ce::AddVideoEffect::effect_id,
            &ce::RemoveVideoEffect::effect_id>(command, first_inverse);
    fill_id<ce::AddMask, ce::RemoveMask, &ce::AddMask::mask_id, &ce::RemoveMask::mask_id>(command,
                                                                                          first_inverse);
    fill_id<ce::AddAudioEffect, ce::RemoveAudioEffect, &ce::AddAudioEffect::effect_id,
            &ce::RemoveAudioEffect::effect_id>(command, first_inverse);
    fill_id<ce::AddMarker, ce::RemoveMarker, &ce::AddMarker::marker_id, &ce::RemoveMarker::marker_id>(
        command, first_inverse);
}

}  // namespace tavik::commands::sequence

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::sequence::TrackPatch);
TAVIK_JSON_INSTANTIATE(tavik::commands::sequence::SequenceTracksDelta);
