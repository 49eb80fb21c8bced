#include "state/editor/clip_ops.hpp"

#include <algorithm>
#include <compare>
#include <unordered_set>

#include "state/editor/clip_inverse.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/move_ops.hpp"
#include "state/editor/overwrite_ops.hpp"
#include "state/editor/ripple_insert.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/track_ops.hpp"

namespace tavik::state::editor {

namespace edit = commands::edit;
using types::Time;
using types::clip::ClipItem;

namespace {

types::clip::Clip new_media_clip(const edit::AddClip& cmd, const utils::Uuid& id, const Time& out) {
    types::clip::Clip clip;
    clip.id = id;
    clip.media_ref = cmd.media_ref;
    clip.track_id = cmd.track_id;
    clip.timeline_in = cmd.timeline_in;
    clip.timeline_out = out;
    clip.source_in = cmd.source_in;
    clip.source_out = cmd.source_out;
    clip.speed = types::Static<double>{1.0};
    clip.opacity = types::Static<double>{1.0};
    clip.audio_volume = types::Static<double>{1.0};
    clip.is_enabled = true;
    return clip;
}

EditOutcome add_clip(types::Sequence& sequence, const edit::AddClip& cmd) {
    if (!find_track(sequence, cmd.track_id)) return rejected(track_not_found(cmd.track_id));
    // A named id that is already taken would leave two clips behind one id,
    // and undo would remove the wrong one.
    if (cmd.clip_id && find_clip(sequence, *cmd.clip_id)) {
        return rejected("Clip already exists: " + cmd.clip_id->to_string());
    }
    const Time length = cmd.source_out - cmd.source_in;
    const Time out = cmd.timeline_in + length;
    auto made_room = cmd.insert_mode == commands::sequence::InsertMode::Overwrite
                         ? apply_overwrite(sequence.tracks, cmd.track_id, cmd.timeline_in, out)
                         : open_insert_gap(sequence, cmd.track_id, cmd.timeline_in, length);
    if (!made_room) return std::unexpected(std::move(made_room.error()));

    const utils::Uuid id = cmd.clip_id ? *cmd.clip_id : utils::Uuid::v4();
    auto track = find_track(sequence, cmd.track_id);
    if (!track) return rejected("Track not found after validation");
    auto& clips = sequence.tracks[*track].clips;
    clips.emplace_back(new_media_clip(cmd, id, out));
    sort_clips(clips);

    InverseList undo = inverse::of(edit::RemoveClips{{id}, false});
    inverse::append(undo, std::move(*made_room));
    return undo;
}

EditOutcome remove_clips(types::Sequence& sequence, const edit::RemoveClips& cmd) {
    std::unordered_set<utils::Uuid> seen;
    std::vector<ClipItem> copies;
    copies.reserve(cmd.clip_ids.size());
    for (const auto& id : cmd.clip_ids) {
        if (!seen.insert(id).second) return rejected("Duplicate clip in removal: " + id.to_string());
        auto pos = find_clip(sequence, id);
        if (!pos) return rejected(clip_not_found(id));
        if (sequence.tracks[pos->track].is_locked) {
            return rejected("track_locked: Cannot remove clips from a locked track");
        }
        copies.push_back(sequence.tracks[pos->track].clips[pos->clip]);
    }
    for (const auto& id : cmd.clip_ids) {
        auto pos = find_clip(sequence, id);
        auto& clips = sequence.tracks[pos->track].clips;
        clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(pos->clip));
    }
    if (!cmd.ripple) return inverse::of(edit::RestoreClips{std::move(copies)});

    struct Span {
        Time start;
        Time end;
    };
    std::vector<Span> spans;
    std::vector<utils::Uuid> seeds;
    for (const auto& c : copies) {
        spans.push_back({c.timeline_in(), c.timeline_out()});
        if (std::find(seeds.begin(), seeds.end(), c.track_id()) == seeds.end()) seeds.push_back(c.track_id());
    }
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start < b.start;
    });
    std::vector<Span> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.start <= merged.back().end) {
            if (s.end > merged.back().end) merged.back().end = s.end;
        } else {
            merged.push_back(s);
        }
    }
    InverseList gathered;
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
        auto closed = apply_close_shared_gap(sequence, it->start, it->end, seeds);
        if (!closed) return std::unexpected(std::move(closed.error()));
        inverse::prepend(gathered, std::move(*closed));
    }
    inverse::add(gathered, edit::RestoreClips{std::move(copies)});
    return gathered;
}

EditOutcome restore_clips(types::Sequence& sequence, const edit::RestoreClips& cmd) {
    std::unordered_set<utils::Uuid> seen;
    std::vector<std::size_t> tracks;
    tracks.reserve(cmd.clips.size());
    for (const auto& clip : cmd.clips) {
        const auto& id = clip.id();
        if (!seen.insert(id).second) return rejected("Duplicate clip in restoration: " + id.to_string());
        if (find_clip(sequence, id)) return rejected("Clip already exists: " + id.to_string());
        auto track = find_track(sequence, clip.track_id());
        if (!track) return rejected(track_not_found(clip.track_id()));
        tracks.push_back(*track);
    }
    std::vector<utils::Uuid> ids;
    ids.reserve(cmd.clips.size());
    for (std::size_t i = 0; i < cmd.clips.size(); ++i) {
        auto& clips = sequence.tracks[tracks[i]].clips;
        clips.push_back(cmd.clips[i]);
        sort_clips(clips);
        ids.push_back(cmd.clips[i].id());
    }
    return inverse::of(edit::RemoveClips{std::move(ids), false});
}

}  // namespace

EditOutcome dispatch_clip(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::AddClip>(&command)) return add_clip(sequence, *c);
    if (const auto* c = std::get_if<edit::RemoveClips>(&command)) return remove_clips(sequence, *c);
    if (const auto* c = std::get_if<edit::RestoreClips>(&command)) return restore_clips(sequence, *c);
    if (const auto* c = std::get_if<edit::MoveClip>(&command)) {
        return apply_move_clip(sequence, c->clip_id, c->target_track_id, c->target_timeline_in);
    }
    if (const auto* c = std::get_if<edit::MoveClipWithMode>(&command)) {
        return apply_move_clip_with_mode(sequence, *c);
    }
    if (const auto* c = std::get_if<edit::RippleShift>(&command)) {
        return apply_ripple_shift(sequence.tracks, c->track_id, c->at, c->delta);
    }
    if (const auto* c = std::get_if<edit::LinkedRipple>(&command)) {
        return apply_linked_ripple(sequence, c->at, c->delta, c->exclude_track_ids);
    }
    if (const auto* c = std::get_if<edit::SplitClip>(&command)) {
        return apply_split_clip(sequence, c->clip_id, c->at);
    }
    return std::unexpected(TavikError::internal("unexpected command in dispatch_clip"));
}

}  // namespace tavik::state::editor
