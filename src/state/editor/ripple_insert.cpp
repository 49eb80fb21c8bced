#include "state/editor/ripple_insert.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "state/editor/caption_anchor.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/keyframe_bounds.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/speed_source.hpp"

namespace tavik::state::editor {

namespace {

using types::Time;
using types::clip::Clip;
using types::clip::ClipItem;

namespace edit = commands::edit;

double seconds(const Time& t) { return t.to_seconds(); }

Time negated(const Time& t) { return Time{0, 1} - t; }

bool contains(const std::vector<utils::Uuid>& ids, const utils::Uuid& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

utils::Uuid split_piece_id(const utils::Uuid& clip_id, const Time& at) {
    // The name is the exact time: 8 bytes of numerator and 4 of
    // denominator, little-endian, so equal times give equal ids.
    std::array<char, 12> name{};
    const auto num = static_cast<std::uint64_t>(at.num);
    for (int i = 0; i < 8; ++i) name[i] = static_cast<char>((num >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i) name[8 + i] = static_cast<char>((at.den >> (8 * i)) & 0xff);
    return utils::Uuid::v5(clip_id, std::string_view(name.data(), name.size()));
}

EditOutcome apply_ripple_shift(std::vector<types::Track>& tracks, const utils::Uuid& track_id,
                               const Time& at, const Time& delta) {
    types::Track* track = track_by_id(tracks, track_id);
    if (track == nullptr) return rejected(track_not_found(track_id));
    const double from = seconds(at) - kRippleEps;
    for (auto& clip : track->clips) {
        if (seconds(clip.timeline_in()) >= from) {
            clip.set_timeline_in(clip.timeline_in() + delta);
            clip.set_timeline_out(clip.timeline_out() + delta);
        }
    }
    sort_clips(track->clips);
    InverseList inverse;
    inverse.emplace_back(edit::RippleShift{track_id, at + delta, negated(delta)});
    return inverse;
}

std::optional<utils::Uuid> find_media_straddler(const types::Sequence& sequence,
                                                const utils::Uuid& track_id, const Time& t) {
    const types::Track* track = track_by_id(sequence.tracks, track_id);
    if (track == nullptr) return std::nullopt;
    const double s = seconds(t);
    for (const auto& clip : track->clips) {
        if (clip.kind() != types::clip::ClipKind::Media) continue;
        if (seconds(clip.timeline_in()) + kRippleEps < s && s < seconds(clip.timeline_out()) - kRippleEps) {
            return clip.id();
        }
    }
    return std::nullopt;
}

EditOutcome open_insert_gap(types::Sequence& sequence, const utils::Uuid& track_id, const Time& at,
                            const Time& delta) {
    InverseList inverse;
    if (const auto straddler = find_media_straddler(sequence, track_id, at)) {
        auto split = apply_split_clip(sequence, *straddler, at);
        if (!split) return split;
        inverse = std::move(*split);
    }
    auto shift = apply_ripple_shift(sequence.tracks, track_id, at, delta);
    if (!shift) return shift;
    append(inverse, std::move(*shift));
    return inverse;
}

std::vector<utils::Uuid> ripple_participants(const std::vector<types::Track>& tracks,
                                             const std::vector<utils::Uuid>& seed, const Time& t) {
    std::unordered_set<utils::Uuid> partners;
    const double after = seconds(t) + kRippleEps;
    for (const auto& track : tracks) {
        if (!contains(seed, track.id)) continue;
        for (const auto& item : track.clips) {
            const auto* clip = item.get_if<Clip>();
            if (clip != nullptr && clip->linked_clip_id && seconds(clip->timeline_out) > after) {
                partners.insert(*clip->linked_clip_id);
            }
        }
    }
    std::vector<utils::Uuid> out;
    for (const auto& track : tracks) {
        if (track.is_locked) continue;
        bool takes_part = contains(seed, track.id);
        for (std::size_t i = 0; !takes_part && i < track.clips.size(); ++i) {
            takes_part = partners.contains(track.clips[i].id());
        }
        if (takes_part) out.push_back(track.id);
    }
    return out;
}

EditOutcome apply_linked_ripple(types::Sequence& sequence, const Time& at, const Time& delta,
                                const std::vector<utils::Uuid>& seed) {
    if (delta.num == 0) return InverseList{};
    const Time when = delta.num > 0 ? at : at + delta;
    std::vector<utils::Uuid> ids = ripple_participants(sequence.tracks, seed, when);
    std::erase_if(ids, [&](const utils::Uuid& id) { return contains(seed, id); });
    return ripple_tracks(sequence, ids, at, delta);
}

namespace {

// Removes the range [cut_start, at) from one track that has clips reaching
// into it, closing the gap; returns the commands that restore the track.
EditOutcome cut_and_close(types::Sequence& sequence, const utils::Uuid& track_id,
                          const Time& cut_start, const Time& at, const Time& delta) {
    const double cut_s = seconds(cut_start);
    const double at_s = seconds(at);
    std::vector<utils::Uuid> earlier_ids;
    std::vector<ClipItem> before;
    std::vector<utils::Uuid> before_ids;
    {
        const types::Track* track = track_by_id(sequence.tracks, track_id);
        if (track == nullptr) return rejected(track_not_found(track_id));
        for (const auto& clip : track->clips) {
            earlier_ids.push_back(clip.id());
            if (seconds(clip.timeline_out()) > cut_s + kRippleEps) {
                before.push_back(clip);
                before_ids.push_back(clip.id());
            }
        }
    }
    for (const Time& point : {cut_start, at}) {
        if (const auto straddler = find_media_straddler(sequence, track_id, point)) {
            auto split = apply_split_clip(sequence, *straddler, point);
            if (!split) return split;
        }
    }
    types::Track* track = track_by_id(sequence.tracks, track_id);
    if (track == nullptr) return rejected(track_not_found(track_id));
    std::erase_if(track->clips, [&](const ClipItem& clip) {
        return seconds(clip.timeline_in()) >= cut_s - kRippleEps &&
               seconds(clip.timeline_out()) <= at_s + kRippleEps;
    });
    for (auto& clip : track->clips) {
        // Only clips that cannot be split (not media) still reach into the
        // range; they are cut on the timeline alone.
        if (!(seconds(clip.timeline_in()) < at_s - kRippleEps &&
              seconds(clip.timeline_out()) > cut_s + kRippleEps)) {
            continue;
        }
        if (clip.timeline_in() < cut_start) {
            clip.set_timeline_out(clip.timeline_out() > at ? clip.timeline_out() - (at - cut_start)
                                                           : cut_start);
        } else {
            clip.set_timeline_in(at);
        }
    }
    auto shift = apply_ripple_shift(sequence.tracks, track_id, at, delta);
    if (!shift) return shift;

    track = track_by_id(sequence.tracks, track_id);
    edit::RemoveClips remove{{}, false};
    for (const auto& clip : track->clips) {
        if (contains(before_ids, clip.id()) || !contains(earlier_ids, clip.id())) {
            remove.clip_ids.push_back(clip.id());
        }
    }
    std::vector<ClipItem> repaired;
    for (const auto& clip : before) {
        if (clip.kind() != types::clip::ClipKind::Media) repaired.push_back(clip);
    }
    InverseList inverse;
    inverse.emplace_back(std::move(remove));
    inverse.emplace_back(edit::RestoreClips{std::move(before)});
    keyframe_bounds::finish(sequence, std::move(repaired), inverse);
    return inverse;
}

}  // namespace

EditOutcome ripple_tracks(types::Sequence& sequence, const std::vector<utils::Uuid>& track_ids,
                          const Time& at, const Time& delta) {
    // Every track is looked up before anything moves, so a bad id refuses
    // the ripple with the sequence untouched.
    for (const auto& id : track_ids) {
        if (track_by_id(sequence.tracks, id) == nullptr) return rejected(track_not_found(id));
    }
    InverseList inverse = caption_anchor::shift_absolute_cues(sequence, at, delta);
    if (track_ids.empty()) return inverse;
    if (delta.num > 0) {
        for (const auto& id : track_ids) {
            auto step = open_insert_gap(sequence, id, at, delta);
            if (!step) return step;
            append(inverse, std::move(*step));
        }
        return inverse;
    }
    const Time cut_start = at + delta;
    const double cut_s = seconds(cut_start);
    const double at_s = seconds(at);
    for (const auto& id : track_ids) {
        const types::Track* track = track_by_id(sequence.tracks, id);
        if (track == nullptr) return rejected(track_not_found(id));
        const bool reaches_in = std::any_of(track->clips.begin(), track->clips.end(), [&](const ClipItem& c) {
            return seconds(c.timeline_out()) > cut_s + kRippleEps && seconds(c.timeline_in()) < at_s - kRippleEps;
        });
        auto step = reaches_in ? cut_and_close(sequence, id, cut_start, at, delta)
                               : apply_ripple_shift(sequence.tracks, id, at, delta);
        if (!step) return step;
        append(inverse, std::move(*step));
    }
    return inverse;
}

void set_link(std::vector<types::Track>& tracks, const utils::Uuid& clip_id,
              const utils::Uuid& partner_id) {
    for (auto& track : tracks) {
        for (auto& item : track.clips) {
            if (item.id() != clip_id) continue;
            if (auto* clip = item.get_if<Clip>()) {
                clip->linked_clip_id = partner_id;
                clip->is_linked = true;
            }
            return;
        }
    }
}

EditOutcome apply_split_clip(types::Sequence& sequence, const utils::Uuid& clip_id, const Time& at) {
    const auto found = find_clip(sequence, clip_id);
    if (!found) return rejected(clip_not_found(clip_id));
    {
        const ClipItem& item = sequence.tracks[found->track].clips[found->clip];
        if (at <= item.timeline_in() || at >= item.timeline_out()) {
            return rejected("Split point must be inside the clip");
        }
        if (item.kind() != types::clip::ClipKind::Media) {
            return rejected("Splitting non-media clips is not yet supported");
        }
    }
    auto& track = sequence.tracks[found->track];
    auto* left = track.clips[found->clip].get_if<Clip>();
    if (left == nullptr) return std::unexpected(TavikError::internal("SplitClip: expected Media clip"));

    const bool complex = left->reverse || std::holds_alternative<types::Animated<double>>(left->speed) ||
                         left->audio_source_in || left->audio_source_out;
    std::optional<ClipItem> whole;
    if (complex) whole = track.clips[found->clip];
    const Time old_out = left->timeline_out;
    const Time old_source_out = left->source_out;

    Clip right = *left;
    right.id = split_piece_id(clip_id, at);
    right.timeline_in = at;
    split_media(*left, right, sequence.fps);
    const utils::Uuid right_id = right.id;
    const std::optional<utils::Uuid> partner = left->linked_clip_id;
    track.clips.emplace_back(std::move(right));
    sort_clips(track.clips);

    if (partner) {
        if (const auto partner_at = find_clip(sequence, *partner)) {
            const double s = seconds(at);
            for (const auto& item : sequence.tracks[partner_at->track].clips) {
                // The right piece itself is skipped: a partner on the same
                // track must not make the piece its own partner.
                if (item.kind() != types::clip::ClipKind::Media || item.id() == *partner ||
                    item.id() == right_id) {
                    continue;
                }
                if (std::abs(seconds(item.timeline_in()) - s) <= kRippleEps) {
                    const utils::Uuid other = item.id();
                    set_link(sequence.tracks, right_id, other);
                    set_link(sequence.tracks, other, right_id);
                    break;
                }
            }
        }
    }

    InverseList inverse;
    if (complex) {
        inverse.emplace_back(edit::RemoveClips{{right_id, clip_id}, false});
        inverse.emplace_back(edit::RestoreClips{{std::move(*whole)}});
    } else {
        inverse.emplace_back(edit::RemoveClips{{right_id}, false});
        inverse.emplace_back(edit::TrimClipEnd{clip_id, old_out, old_source_out});
    }
    return inverse;
}

}  // namespace tavik::state::editor
