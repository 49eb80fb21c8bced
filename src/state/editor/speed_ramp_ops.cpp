#include "state/editor/speed_ramp_ops.hpp"

#include <cmath>
#include <limits>

#include "state/editor/clip_inverse.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/edit_support.hpp"
#include "state/editor/ripple_insert.hpp"
#include "state/editor/speed_ops.hpp"
#include "state/editor/speed_ramp_map.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::state::editor {

namespace {

using types::Time;
using types::clip::Clip;
namespace edit = commands::edit;

// The media clip at the target indices when it plays (no freeze frame).
std::expected<Clip*, TavikError> playing_media(types::Sequence& sequence, const utils::Uuid& clip_id) {
    auto at = target_indices(sequence.tracks, clip_id);
    if (!at) return std::unexpected(std::move(at.error()));
    auto* clip = sequence.tracks[at->first].clips[at->second].get_if<Clip>();
    if (clip == nullptr || clip->freeze_frame) return rejected("Speed ramps require a playing media clip");
    return clip;
}

}  // namespace

std::expected<SpeedRampPlan, TavikError> plan(const Clip& clip, std::span<const types::Keyframe<double>> points,
                                              double fps) {
    auto map = SpeedRampMap::create(points);
    if (!map) return std::unexpected(std::move(map.error()));
    const double ws = clip.source_in.to_seconds();
    const double we = clip.source_out.to_seconds();
    if (!std::isfinite(ws) || !std::isfinite(we) || we <= ws || ws < 0 || !usable_fps(fps)) {
        return rejected("Speed ramp source window is outside its authored points");
    }
    const double frames = std::max(1.0, std::ceil(fps * (map->timeline_at(we) - map->timeline_at(ws)) - 1e-9));
    if (!std::isfinite(frames) || frames > 4294967295.0) {
        return rejected("Speed ramp duration exceeds the render frame range");
    }
    const auto n = static_cast<std::uint64_t>(frames);
    const auto rate = utils::frame_rate::approximate_fps_to_rational(fps);
    const double rational_fps = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
    auto keys = map->project_on_grid(clip.source_in, clip.source_out, n, clip.reverse, rational_fps);
    if (!keys) return std::unexpected(std::move(keys.error()));
    return SpeedRampPlan{std::move(*keys), Time::from_frames(static_cast<std::int64_t>(n), fps)};
}

std::expected<std::pair<std::size_t, std::size_t>, TavikError> target_indices(
    const std::vector<types::Track>& tracks, const utils::Uuid& clip_id) {
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const auto& clips = tracks[t].clips;
        for (std::size_t c = 0; c < clips.size(); ++c) {
            if (clips[c].id() != clip_id) continue;
            if (tracks[t].is_locked) return rejected("track_locked: Cannot retime a clip on a locked track");
            if (tracks[t].track_type != types::TrackType::Video) {
                return rejected("Speed ramps apply to the selected video clip");
            }
            return std::pair{t, c};
        }
    }
    return rejected(clip_not_found(clip_id));
}

std::expected<SpeedRampPlan, TavikError> speed_ramp_duration(const types::Sequence& sequence,
                                                             const utils::Uuid& clip_id,
                                                             std::span<const types::Keyframe<double>> points) {
    auto at = target_indices(sequence.tracks, clip_id);
    if (!at) return std::unexpected(std::move(at.error()));
    const auto* clip = sequence.tracks[at->first].clips[at->second].get_if<Clip>();
    if (clip == nullptr || clip->freeze_frame) return rejected("Speed ramps require a playing media clip");
    return plan(*clip, points, sequence.fps);
}

EditOutcome apply_source_speed_points(types::Sequence& sequence, const utils::Uuid& clip_id,
                                      std::span<const types::Keyframe<double>> points, bool ripple) {
    auto target = playing_media(sequence, clip_id);
    if (!target) return std::unexpected(std::move(target.error()));
    auto planned = plan(**target, points, sequence.fps);
    if (!planned) return std::unexpected(std::move(planned.error()));

    const ClipPosition at = *find_clip(sequence, clip_id);
    const utils::Uuid track_id = sequence.tracks[at.track].id;
    const types::clip::ClipItem copy = sequence.tracks[at.track].clips[at.clip];
    const Time old_out = copy.timeline_out();
    const Time new_out = copy.timeline_in() + planned->duration;
    if (!ripple) {
        if (auto fits = validate_speed_placement(sequence.tracks[at.track].clips, copy, new_out); !fits) {
            return std::unexpected(std::move(fits.error()));
        }
    }

    InverseList result;
    if (ripple) {
        const Time delta = new_out - old_out;
        auto linked = apply_linked_ripple(sequence, old_out, delta, {track_id});
        if (!linked) return linked;
        auto shifted = apply_ripple_shift(sequence.tracks, track_id, old_out, delta);
        if (!shifted) return shifted;
        result = std::move(*linked);
        inverse::append(result, std::move(*shifted));
    }

    auto again = playing_media(sequence, clip_id);
    if (!again) return std::unexpected(std::move(again.error()));
    Clip& clip = **again;
    clip.timeline_out = new_out;
    clip.speed = types::Animated<double>{std::move(planned->keyframes)};
    clip.source_speed_points = std::vector<types::Keyframe<double>>(points.begin(), points.end());

    inverse::add(result, edit::RemoveClips{{clip_id}, false});
    inverse::add(result, edit::RestoreClips{{copy}});
    return result;
}

}  // namespace tavik::state::editor
