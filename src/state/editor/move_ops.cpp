#include "state/editor/move_ops.hpp"

#include <fmt/format.h>

#include <optional>

#include "state/editor/clip_inverse.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/overwrite_ops.hpp"
#include "state/editor/ripple_insert.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/speed_source.hpp"

namespace tavik::state::editor {

namespace edit = commands::edit;
using types::Time;
using types::clip::ClipItem;
using types::clip::ClipKind;

namespace {

std::string move_overlap(const utils::Uuid& clip_id, const Time& at) {
    return fmt::format("move_overlap: Clip {} would overlap another clip at {:.3f}s on the target track",
                       clip_id.to_string(), at.to_seconds());
}

// Same rule as validate_no_overlap, over spans that are not on a track yet.
bool span_fits(double start, double end, double c_in, double c_out) {
    return !(end - 0.001 > c_in && start + 0.001 < c_out);
}

// Whether the clip would fit at [at, at + length) once the insert gap of
// `length` is opened at `at` on `track`: the first media clip straddling
// `at` is cut there and its right part pushed along with everything from
// `at` on; other clips stay. Mirrors open_insert_gap so an insert that the
// move would refuse is refused before the gap opens.
bool fits_after_gap(const types::Track& track, const utils::Uuid& clip_id, bool same_track,
                    const Time& at, const Time& length) {
    const double p = at.to_seconds();
    const double s = p;
    const double e = (at + length).to_seconds();
    bool straddler_cut = false;
    for (const auto& c : track.clips) {
        if (same_track && c.id() == clip_id) continue;
        const double c_in = c.timeline_in().to_seconds();
        const double c_out = c.timeline_out().to_seconds();
        if (!straddler_cut && c.kind() == ClipKind::Media && c_in + kRippleEps < p &&
            p < c_out - kRippleEps) {
            straddler_cut = true;
            if (!span_fits(s, e, c_in, p)) return false;
            if (!span_fits(s, e, (at + length).to_seconds(), (c.timeline_out() + length).to_seconds())) {
                return false;
            }
            continue;
        }
        if (c_in >= p - kRippleEps) {
            if (!span_fits(s, e, (c.timeline_in() + length).to_seconds(),
                           (c.timeline_out() + length).to_seconds())) {
                return false;
            }
        } else if (!span_fits(s, e, c_in, c_out)) {
            return false;
        }
    }
    return true;
}

}  // namespace

EditOutcome apply_move_clip(types::Sequence& sequence, const utils::Uuid& clip_id,
                            const utils::Uuid& target_track_id, const Time& target_in) {
    auto pos = find_clip(sequence, clip_id);
    if (!pos) return rejected(clip_not_found(clip_id));
    auto target = find_track(sequence, target_track_id);
    if (!target) return rejected("Target track not found: " + target_track_id.to_string());

    const ClipItem& item = sequence.tracks[pos->track].clips[pos->clip];
    const Time length = item.timeline_out() - item.timeline_in();
    const Time new_out = target_in + length;
    const utils::Uuid old_track_id = item.track_id();
    const Time old_in = item.timeline_in();
    if (!may_overlap(item)) {
        std::optional<utils::Uuid> exclude;
        if (old_track_id == target_track_id) exclude = clip_id;
        if (!validate_no_overlap(sequence.tracks[*target].clips, target_in, new_out, exclude)) {
            return rejected(move_overlap(clip_id, target_in));
        }
    }

    auto& from = sequence.tracks[pos->track].clips;
    ClipItem moved = std::move(from[pos->clip]);
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(pos->clip));
    moved.visit([&](auto& r) { r.track_id = target_track_id; });
    moved.set_timeline_in(target_in);
    moved.set_timeline_out(new_out);
    auto& to = sequence.tracks[*target].clips;
    to.push_back(std::move(moved));
    sort_clips(to);
    return inverse::of(edit::MoveClip{clip_id, old_track_id, old_in});
}

EditOutcome apply_move_clip_with_mode(types::Sequence& sequence, const edit::MoveClipWithMode& cmd) {
    auto pos = find_clip(sequence, cmd.clip_id);
    if (!pos) return rejected(clip_not_found(cmd.clip_id));
    auto target = find_track(sequence, cmd.target_track_id);
    if (!target) return rejected("Target track not found: " + cmd.target_track_id.to_string());

    const ClipItem& item = sequence.tracks[pos->track].clips[pos->clip];
    const Time old_in = item.timeline_in();
    const Time length = item.timeline_out() - old_in;
    const utils::Uuid old_track_id = item.track_id();
    const Time& target_in = cmd.target_timeline_in;

    if (cmd.insert_mode == commands::sequence::InsertMode::Overwrite || may_overlap(item)) {
        const bool overwrite = !may_overlap(item);
        auto& from = sequence.tracks[pos->track].clips;
        ClipItem moved = std::move(from[pos->clip]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(pos->clip));
        InverseList overwritten;
        if (overwrite) {
            // Taken out first, so the clip never overwrites itself.
            auto cleared = apply_overwrite(sequence.tracks, cmd.target_track_id, target_in, target_in + length);
            if (!cleared) return std::unexpected(std::move(cleared.error()));
            overwritten = std::move(*cleared);
        }
        auto again = find_track(sequence, cmd.target_track_id);
        if (!again) return rejected("Target track not found");
        moved.visit([&](auto& r) { r.track_id = cmd.target_track_id; });
        moved.set_timeline_in(target_in);
        moved.set_timeline_out(target_in + length);
        auto& to = sequence.tracks[*again].clips;
        to.push_back(std::move(moved));
        sort_clips(to);
        InverseList undo = inverse::of(edit::MoveClip{cmd.clip_id, old_track_id, old_in});
        inverse::append(undo, std::move(overwritten));
        return undo;
    }

    Time p = target_in;
    const bool same_track = old_track_id == cmd.target_track_id;
    if (same_track && target_in.to_seconds() >= old_in.to_seconds() - kRippleEps) {
        if (target_in.to_seconds() <= old_in.to_seconds() + kRippleEps) return InverseList{};
        // Open the gap behind the place the clip leaves: closing that place
        // afterwards brings the clip back to target_in.
        p = target_in + length;
    }
    if (!fits_after_gap(sequence.tracks[*target], cmd.clip_id, same_track, p, length)) {
        return rejected(move_overlap(cmd.clip_id, p));
    }

    auto gap = open_insert_gap(sequence, cmd.target_track_id, p, length);
    if (!gap) return std::unexpected(std::move(gap.error()));
    auto now = find_clip(sequence, cmd.clip_id);
    if (!now) return rejected("Moved clip vanished during insert");
    const Time t = sequence.tracks[now->track].clips[now->clip].timeline_in();
    auto moved = apply_move_clip(sequence, cmd.clip_id, cmd.target_track_id, p);
    if (!moved) return std::unexpected(std::move(moved.error()));
    auto closed = apply_ripple_shift(sequence.tracks, old_track_id, t + length, Time{} - length);
    if (!closed) return std::unexpected(std::move(closed.error()));

    InverseList undo = std::move(*closed);
    inverse::append(undo, std::move(*moved));
    inverse::append(undo, std::move(*gap));
    return undo;
}

}  // namespace tavik::state::editor
