#include "state/editor/trim_ops.hpp"

#include <cmath>
#include <optional>

#include "state/editor/clip_inverse.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/slide_slip_ops.hpp"
#include "state/editor/speed_source.hpp"

namespace tavik::state::editor {

namespace edit = commands::edit;
using types::Time;
using types::clip::ClipItem;
using types::clip::ClipKind;

namespace {

Time zero() { return Time{}; }

EditOutcome trim_start(types::Sequence& sequence, const edit::TrimClipStart& cmd) {
    auto pos = find_clip(sequence, cmd.clip_id);
    if (!pos) return rejected(clip_not_found(cmd.clip_id));
    auto& clips = sequence.tracks[pos->track].clips;
    auto& item = clips[pos->clip];
    if (cmd.new_timeline_in >= item.timeline_out()) {
        return rejected("trim_start_after_end: New timeline_in must be before timeline_out");
    }
    if (!may_overlap(item) &&
        !validate_no_overlap(clips, cmd.new_timeline_in, item.timeline_out(), cmd.clip_id)) {
        return rejected("trim_overlap: Trimmed clip would overlap an existing clip");
    }
    edit::TrimClipStart undo{cmd.clip_id, item.timeline_in(), zero()};
    item.set_timeline_in(cmd.new_timeline_in);
    if (auto* media = item.get_if<types::clip::Clip>()) {
        undo.new_source_in = media->source_in;
        media->source_in = cmd.new_source_in;
    }
    sort_clips(clips);
    return inverse::of(std::move(undo));
}

EditOutcome trim_end(types::Sequence& sequence, const edit::TrimClipEnd& cmd) {
    auto pos = find_clip(sequence, cmd.clip_id);
    if (!pos) return rejected(clip_not_found(cmd.clip_id));
    auto& clips = sequence.tracks[pos->track].clips;
    auto& item = clips[pos->clip];
    if (cmd.new_timeline_out <= item.timeline_in()) {
        return rejected("trim_end_before_start: New timeline_out must be after timeline_in");
    }
    if (!may_overlap(item) &&
        !validate_no_overlap(clips, item.timeline_in(), cmd.new_timeline_out, cmd.clip_id)) {
        return rejected("trim_overlap: Trimmed clip would overlap an existing clip");
    }
    edit::TrimClipEnd undo{cmd.clip_id, item.timeline_out(), zero()};
    item.set_timeline_out(cmd.new_timeline_out);
    if (auto* media = item.get_if<types::clip::Clip>()) {
        undo.new_source_out = media->source_out;
        media->source_out = cmd.new_source_out;
    }
    // The start did not move, so the track's order still holds.
    return inverse::of(std::move(undo));
}

void shift(ClipItem& item, const Time& delta) {
    item.set_timeline_in(item.timeline_in() + delta);
    item.set_timeline_out(item.timeline_out() + delta);
}

EditOutcome ripple_trim_start(types::Sequence& sequence, const edit::RippleTrimClipStart& cmd) {
    auto pos = find_clip(sequence, cmd.clip_id);
    if (!pos) return rejected(clip_not_found(cmd.clip_id));
    auto& clips = sequence.tracks[pos->track].clips;
    const Time old_in = clips[pos->clip].timeline_in();
    const Time n = old_in + cmd.delta;
    if (n >= clips[pos->clip].timeline_out()) {
        return rejected("Ripple trim would collapse clip to zero duration");
    }
    if (n.to_seconds() < 0) return rejected("Ripple trim would move clip before timeline start");

    const Time back = zero() - cmd.delta;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (i == pos->clip) continue;
        if (clips[i].timeline_in() > old_in) shift(clips[i], back);
    }
    // The trimmed clip keeps its start: its new in point lands where it began.
    auto& item = clips[pos->clip];
    item.set_timeline_in(n);
    if (auto* media = item.get_if<types::clip::Clip>()) media->source_in = media->source_in + cmd.delta;
    shift(item, back);
    sort_clips(clips);
    return inverse::of(edit::RippleTrimClipStart{cmd.clip_id, back});
}

EditOutcome ripple_trim_end(types::Sequence& sequence, const edit::RippleTrimClipEnd& cmd) {
    auto pos = find_clip(sequence, cmd.clip_id);
    if (!pos) return rejected(clip_not_found(cmd.clip_id));
    auto& clips = sequence.tracks[pos->track].clips;
    const Time old_out = clips[pos->clip].timeline_out();
    const Time n = old_out + cmd.delta;
    if (n <= clips[pos->clip].timeline_in()) {
        return rejected("Ripple trim would collapse clip to zero duration");
    }
    auto& item = clips[pos->clip];
    item.set_timeline_out(n);
    if (auto* media = item.get_if<types::clip::Clip>()) {
        media->source_out = media->source_out + cmd.delta;
    }
    // The trimmed clip itself never follows its own end (it would when it
    // had no length), or the inverse could not shorten it back.
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (i == pos->clip) continue;
        if (clips[i].timeline_in() >= old_out) shift(clips[i], cmd.delta);
    }
    sort_clips(clips);
    return inverse::of(edit::RippleTrimClipEnd{cmd.clip_id, zero() - cmd.delta});
}

EditOutcome rolling_trim(types::Sequence& sequence, const edit::RollingTrim& cmd) {
    auto left_pos = find_clip(sequence, cmd.left_clip_id);
    if (!left_pos) return rejected("Left clip not found: " + cmd.left_clip_id.to_string());
    auto right_pos = find_clip(sequence, cmd.right_clip_id);
    if (!right_pos) return rejected("Right clip not found: " + cmd.right_clip_id.to_string());
    if (left_pos->track != right_pos->track) {
        return rejected("Rolling trim requires clips on the same track");
    }
    auto& clips = sequence.tracks[left_pos->track].clips;
    auto& left = clips[left_pos->clip];
    auto& right = clips[right_pos->clip];
    if (std::fabs(left.timeline_out().to_seconds() - right.timeline_in().to_seconds()) > 0.001) {
        return rejected("Rolling trim requires adjacent clips");
    }
    const Time p = left.timeline_out() + cmd.delta;
    if (p <= left.timeline_in()) {
        return rejected("Rolling trim would collapse left clip");
    }
    if (p >= right.timeline_out()) {
        return rejected("Rolling trim would collapse right clip");
    }

    ClipItem left_copy = left;
    ClipItem right_copy = right;
    const double fps = sequence.fps;
    if (auto* media = left.get_if<types::clip::Clip>()) {
        roll_end(*media, cmd.delta, fps);
    } else {
        left.set_timeline_out(p);
    }
    if (auto* media = right.get_if<types::clip::Clip>()) {
        roll_start(*media, cmd.delta, fps);
    } else {
        right.set_timeline_in(p);
    }
    sort_clips(clips);
    InverseList undo = inverse::of(edit::RemoveClips{{cmd.left_clip_id, cmd.right_clip_id}, false});
    std::vector<ClipItem> copies;
    copies.push_back(std::move(left_copy));
    copies.push_back(std::move(right_copy));
    inverse::add(undo, edit::RestoreClips{std::move(copies)});
    return undo;
}

}  // namespace

EditOutcome dispatch_trim(types::Sequence& sequence, const EditCommand& command) {
    if (const auto* c = std::get_if<edit::TrimClipStart>(&command)) return trim_start(sequence, *c);
    if (const auto* c = std::get_if<edit::TrimClipEnd>(&command)) return trim_end(sequence, *c);
    if (const auto* c = std::get_if<edit::RippleTrimClipStart>(&command)) {
        return ripple_trim_start(sequence, *c);
    }
    if (const auto* c = std::get_if<edit::RippleTrimClipEnd>(&command)) {
        return ripple_trim_end(sequence, *c);
    }
    if (const auto* c = std::get_if<edit::RollingTrim>(&command)) return rolling_trim(sequence, *c);
    if (const auto* c = std::get_if<edit::SlipClip>(&command)) return apply_slip_clip(sequence, *c);
    if (const auto* c = std::get_if<edit::SlideClip>(&command)) return apply_slide_clip(sequence, *c);
    return std::unexpected(TavikError::internal("unexpected command in dispatch_trim"));
}

}  // namespace tavik::state::editor
