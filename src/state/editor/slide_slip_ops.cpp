#include "state/editor/slide_slip_ops.hpp"

#include <optional>

#include "state/editor/clip_inverse.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/sequence_ops.hpp"
#include "state/editor/speed_source.hpp"

namespace tavik::state::editor {

namespace edit = commands::edit;
using types::Time;
using types::clip::ClipItem;

EditOutcome apply_slip_clip(types::Sequence& sequence, const edit::SlipClip& command) {
    auto pos = find_clip(sequence, command.clip_id);
    if (!pos) return rejected(clip_not_found(command.clip_id));
    auto* media = sequence.tracks[pos->track].clips[pos->clip].get_if<types::clip::Clip>();
    if (!media) return rejected("Slip is only supported for media clips");
    media->source_in = media->source_in + command.delta;
    media->source_out = media->source_out + command.delta;
    return inverse::of(edit::SlipClip{command.clip_id, Time{} - command.delta});
}

EditOutcome apply_slide_clip(types::Sequence& sequence, const edit::SlideClip& command) {
    auto pos = find_clip(sequence, command.clip_id);
    if (!pos) return rejected(clip_not_found(command.clip_id));
    auto& clips = sequence.tracks[pos->track].clips;
    const Time old_in = clips[pos->clip].timeline_in();
    const Time old_out = clips[pos->clip].timeline_out();
    const Time n_in = old_in + command.delta;
    const Time n_out = old_out + command.delta;
    if (n_in.to_seconds() < 0) return rejected("Slide would move clip before timeline start");

    // The nearest clip on each side, touching or not; the first on a tie.
    std::optional<std::size_t> previous;
    std::optional<std::size_t> next;
    const double in_s = old_in.to_seconds();
    const double out_s = old_out.to_seconds();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (i == pos->clip) continue;
        const double c_in = clips[i].timeline_in().to_seconds();
        const double c_out = clips[i].timeline_out().to_seconds();
        if (c_out <= in_s + 0.001 &&
            (!previous || clips[i].timeline_out() > clips[*previous].timeline_out())) {
            previous = i;
        }
        if (c_in >= out_s - 0.001 && (!next || clips[i].timeline_in() < clips[*next].timeline_in())) {
            next = i;
        }
    }

    const double delta_s = command.delta.to_seconds();
    // A neighbour separated by a gap gives or takes time at its own edge, so
    // its new edge is checked too: otherwise it would end before it starts.
    if (delta_s > 0 && next) {
        const auto& n = clips[*next];
        if (n_out >= n.timeline_out() || n.timeline_in() + command.delta >= n.timeline_out()) {
            return rejected("Slide would collapse next clip");
        }
    }
    if (delta_s < 0 && previous) {
        const auto& p = clips[*previous];
        if (p.timeline_in() >= n_in || p.timeline_out() + command.delta <= p.timeline_in()) {
            return rejected("Slide would collapse previous clip");
        }
    }

    if (previous) {
        auto& p = clips[*previous];
        p.set_timeline_out(p.timeline_out() + command.delta);
        if (auto* media = p.get_if<types::clip::Clip>()) {
            media->source_out = media->source_out + slide_source_delta(*media, command.delta);
        }
    }
    if (next) {
        auto& n = clips[*next];
        n.set_timeline_in(n.timeline_in() + command.delta);
        if (auto* media = n.get_if<types::clip::Clip>()) {
            media->source_in = media->source_in + slide_source_delta(*media, command.delta);
        }
    }
    auto& item = clips[pos->clip];
    item.set_timeline_in(n_in);
    item.set_timeline_out(n_out);
    sort_clips(clips);
    return inverse::of(edit::SlideClip{command.clip_id, Time{} - command.delta});
}

}  // namespace tavik::state::editor
