#include "state/editor/paste_ops.hpp"

#include <algorithm>
#include <iterator>
#include <span>
#include <unordered_set>
#include <utility>

#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/ripple_insert.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/speed_source.hpp"
#include "types/clip/paste.hpp"

namespace tavik::state::editor {

namespace {

namespace edit = commands::edit;
using types::Time;
using types::clip::Clip;
using types::clip::ClipItem;

const types::Track* track_in(const std::vector<types::Track>& tracks, const utils::Uuid& id) {
    for (const auto& track : tracks) {
        if (track.id == id) return &track;
    }
    return nullptr;
}

bool clip_exists(const std::vector<types::Track>& tracks, const utils::Uuid& id) {
    for (const auto& track : tracks) {
        for (const auto& clip : track.clips) {
            if (clip.id() == id) return true;
        }
    }
    return false;
}

// Everything a paste can refuse, before anything changes. A locked target
// is refused because the undo (`RemoveClips`) would be refused there; an id
// asked for twice, or one already on the timeline, because the undo would
// remove the wrong clip.
std::optional<std::string> paste_refusal(const std::vector<types::Track>& tracks,
                                         const utils::Uuid& target_track_id,
                                         const std::optional<std::vector<utils::Uuid>>& clip_ids,
                                         std::size_t copies) {
    const types::Track* target = track_in(tracks, target_track_id);
    if (target == nullptr) return "Target track not found: " + target_track_id.to_string();
    if (target->is_locked) return "track_locked: Cannot paste onto a locked track";
    if (!clip_ids) return std::nullopt;
    std::unordered_set<utils::Uuid> seen;
    for (std::size_t i = 0; i < copies && i < clip_ids->size(); ++i) {
        const utils::Uuid& id = (*clip_ids)[i];
        if (!seen.insert(id).second) return "Duplicate clip in paste: " + id.to_string();
        if (clip_exists(tracks, id)) return "Clip already exists: " + id.to_string();
    }
    return std::nullopt;
}

double earliest_in(const std::vector<ClipItem>& clips) {
    if (clips.empty()) return 0;
    double earliest = clips.front().timeline_in().to_seconds();
    for (const auto& clip : clips) earliest = std::min(earliest, clip.timeline_in().to_seconds());
    return earliest;
}

double latest_out(const std::vector<ClipItem>& clips) {
    double latest = clips.front().timeline_out().to_seconds();
    for (const auto& clip : clips) latest = std::max(latest, clip.timeline_out().to_seconds());
    return latest;
}

EditOutcome paste_insert(types::Sequence& sequence, const edit::PasteInsert& cmd) {
    if (cmd.clips.empty()) return InverseList{};
    if (auto refusal = paste_refusal(sequence.tracks, cmd.target_track_id, cmd.clip_ids, cmd.clips.size())) {
        return rejected(std::move(*refusal));
    }
    const Time length = round_to_ticks(latest_out(cmd.clips) - earliest_in(cmd.clips));

    auto shifted = apply_ripple_shift(sequence.tracks, cmd.target_track_id, cmd.at, length);
    if (!shifted) return shifted;

    std::vector<utils::Uuid> partners = ripple_participants(sequence.tracks, {cmd.target_track_id}, cmd.at);
    std::erase(partners, cmd.target_track_id);
    auto rippled = ripple_tracks(sequence, partners, cmd.at, length);
    if (!rippled) return rippled;

    auto pasted = apply_paste_clips(sequence.tracks, cmd.target_track_id, cmd.at, cmd.clips, cmd.clip_ids);
    if (!pasted) return pasted;

    InverseList inverse = std::move(*pasted);
    append(inverse, std::move(*rippled));
    append(inverse, std::move(*shifted));
    return inverse;
}

// The seven settings `PasteAttributes` copies, as the commands that set them.
void record_attributes(const Clip& clip, InverseList& out) {
    out.emplace_back(edit::SetClipSpatial{clip.id, clip.spatial});
    out.emplace_back(edit::SetClipColorOps{clip.id, clip.color_ops});
    out.emplace_back(edit::SetClipOpacity{clip.id, clip.opacity});
    out.emplace_back(edit::SetClipVolume{clip.id, clip.audio_volume});
    out.emplace_back(edit::SetBlendMode{clip.id, clip.blend_mode});
    out.emplace_back(edit::SetClipLabel{clip.id, clip.label_color});
    out.emplace_back(edit::SetFreezeFrame{clip.id, clip.freeze_frame});
}

Clip* media_at(types::Sequence& sequence, const ClipPosition& at) {
    return sequence.tracks[at.track].clips[at.clip].get_if<Clip>();
}

EditOutcome paste_attributes(types::Sequence& sequence, const edit::PasteAttributes& cmd) {
    const auto source_at = find_clip(sequence, cmd.source_clip_id);
    if (!source_at) return rejected("Source clip not found: " + cmd.source_clip_id.to_string());
    const Clip* source_record = media_at(sequence, *source_at);
    if (source_record == nullptr) return rejected("Paste Attributes source must be a media clip");
    const Clip source = *source_record;

    // Every target is checked before the first changes. A target named a
    // second time is skipped: it already carries the source's values, and
    // recording them again would make the undo end on them.
    std::vector<ClipPosition> targets;
    std::unordered_set<utils::Uuid> seen;
    for (const auto& id : cmd.target_clip_ids) {
        const auto at = find_clip(sequence, id);
        if (!at) return rejected("Target clip not found: " + id.to_string());
        if (media_at(sequence, *at) == nullptr) return rejected("Paste Attributes target must be a media clip");
        if (seen.insert(id).second) targets.push_back(*at);
    }

    InverseList inverse;
    for (const auto& at : targets) {
        Clip& target = *media_at(sequence, at);
        record_attributes(target, inverse);
        target.spatial = source.spatial;
        target.color_ops = source.color_ops;
        target.opacity = source.opacity;
        target.audio_volume = source.audio_volume;
        target.blend_mode = source.blend_mode;
        target.freeze_frame = source.freeze_frame;
        target.label_color = source.label_color;
    }
    return inverse;
}

}  // namespace

EditOutcome apply_paste_clips(std::vector<types::Track>& tracks, const utils::Uuid& target_track_id,
                              const Time& at, const std::vector<ClipItem>& clips,
                              const std::optional<std::vector<utils::Uuid>>& clip_ids) {
    if (auto refusal = paste_refusal(tracks, target_track_id, clip_ids, clips.size())) {
        return rejected(std::move(*refusal));
    }
    const double earliest = earliest_in(clips);

    namespace paste = types::clip;
    const std::vector<utils::Uuid> ids =
        paste::paste_ids(clips.size(), clip_ids ? std::span<const utils::Uuid>(*clip_ids)
                                                : std::span<const utils::Uuid>());
    const paste::PasteIndex index = paste::make_paste_index(clips, ids);
    paste::PasteGroupMap groups;
    std::vector<ClipItem> copies = paste::clone_paste_clips(clips, ids, index, groups);

    const Time offset = round_to_ticks(at.to_seconds() - earliest);
    types::Track* target = nullptr;
    for (auto& track : tracks) {
        if (track.id == target_track_id) {
            target = &track;
            break;
        }
    }
    for (auto& copy : copies) {
        copy.visit([&](auto& record) { record.track_id = target_track_id; });
        copy.set_timeline_in(copy.timeline_in() + offset);
        copy.set_timeline_out(copy.timeline_out() + offset);
        target->clips.push_back(std::move(copy));
    }
    sort_clips(target->clips);

    InverseList inverse;
    inverse.emplace_back(edit::RemoveClips{ids, false});
    return inverse;
}

EditOutcome dispatch_paste(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::PasteClips>(&command)) {
        return apply_paste_clips(sequence.tracks, c->target_track_id, c->at, c->clips, c->clip_ids);
    }
    if (const auto* c = std::get_if<edit::PasteInsert>(&command)) return paste_insert(sequence, *c);
    if (const auto* c = std::get_if<edit::PasteAttributes>(&command)) return paste_attributes(sequence, *c);
    return std::unexpected(TavikError::internal("unexpected command in dispatch_paste"));
}

}  // namespace tavik::state::editor
