#include "sequence/media_bounds.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "sequence/command_support.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::commands::sequence {

namespace {

namespace ce = edit;
using types::Time;
using types::clip::Clip;

// Half a frame at 30000 frames per second: what a source time may pass an
// end by without being refused.
constexpr double kRangeTolerance = 1.0 / 60000.0;
constexpr double kNeighbourTolerance = 0.001;

const Clip* find_media_clip(const std::vector<types::Track>& tracks, const utils::Uuid& id) {
    for (const types::Track& t : tracks) {
        for (const auto& item : t.clips) {
            if (item.id() == id) {
                if (const Clip* clip = item.get_if<Clip>()) return clip;
            }
        }
    }
    return nullptr;
}

const types::MediaItem* find_media(const std::vector<types::MediaItem>& media, const utils::Uuid& id) {
    for (const types::MediaItem& m : media) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

// The clip's range with its present length kept, starting at `source_in`.
Result<void> check_clip(const std::vector<types::Track>& tracks, const std::vector<types::MediaItem>& media,
                        const utils::Uuid& clip_id, auto&& range) {
    const Clip* clip = find_media_clip(tracks, clip_id);
    if (!clip) return {};
    const auto [in, out] = range(*clip);
    return validate_media_range(clip->media_ref, in, out, media);
}

Result<void> check_slide(const types::Sequence& sequence, const std::vector<types::MediaItem>& media,
                         const ce::SlideClip& slide) {
    for (const types::Track& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            if (item.id() != slide.clip_id) continue;
            const double in = item.timeline_in().to_seconds();
            const double out = item.timeline_out().to_seconds();
            const types::clip::ClipItem* previous = nullptr;
            const types::clip::ClipItem* next = nullptr;
            for (const auto& other : track.clips) {
                if (&other == &item) continue;
                const double other_out = other.timeline_out().to_seconds();
                const double other_in = other.timeline_in().to_seconds();
                if (other_out <= in + kNeighbourTolerance &&
                    (!previous || other_out > previous->timeline_out().to_seconds())) {
                    previous = &other;
                }
                if (other_in >= out - kNeighbourTolerance &&
                    (!next || other_in < next->timeline_in().to_seconds())) {
                    next = &other;
                }
            }
            if (previous) {
                if (const Clip* p = previous->get_if<Clip>()) {
                    if (auto ok = validate_media_range(p->media_ref, p->source_in, p->source_out + slide.delta, media);
                        !ok) {
                        return ok;
                    }
                }
            }
            if (next) {
                if (const Clip* n = next->get_if<Clip>()) {
                    return validate_media_range(n->media_ref, n->source_in + slide.delta, n->source_out, media);
                }
            }
            return {};
        }
    }
    return {};
}

}  // namespace

Result<void> validate_media_range(const utils::Uuid& media_id, const Time& source_in, const Time& source_out,
                                  const std::vector<types::MediaItem>& media) {
    const types::MediaItem* item = find_media(media, media_id);
    if (!item) return {};
    double duration = 0.0;
    if (state::compiler_convert_source::is_still_image(*item)) {
        duration = state::compiler_convert_source::kStillImageSeconds;
    } else if (item->media_info.duration > 0.0) {
        duration = item->media_info.duration;
    }
    if (!(duration > 0.0)) return {};
    const double in = source_in.to_seconds();
    const double out = source_out.to_seconds();
    if (in < -kRangeTolerance || !(out > in)) {
        return rejected(fmt::format("Invalid media source range: {:.3f}..{:.3f}", in, out));
    }
    if (out > duration + kRangeTolerance) {
        return rejected(fmt::format("Media source range exceeds media duration: source_out={:.3f}s duration={:.3f}s",
                                    out, duration));
    }
    return {};
}

Result<void> validate_delta_range(const std::vector<types::Track>& tracks, const std::vector<types::MediaItem>& media,
                                  const utils::Uuid& clip_id, const Time& start_delta, const Time& end_delta) {
    return check_clip(tracks, media, clip_id, [&](const Clip& c) {
        return std::pair{c.source_in + start_delta, c.source_out + end_delta};
    });
}

Result<void> validate_source_points(const types::Sequence& sequence, const std::vector<types::MediaItem>& media,
                                    const utils::Uuid& clip_id, const std::vector<types::Keyframe<double>>& points) {
    const Clip* clip = find_media_clip(sequence.tracks, clip_id);
    if (!clip) return rejected("Speed ramp clip no longer exists");
    const types::MediaItem* item = find_media(media, clip->media_ref);
    if (!item) return rejected("Speed ramp source is missing");
    const double fps = item->media_info.fps;
    if (!std::isfinite(fps) || !(fps > 0.0)) return rejected("Speed ramp requires a source video frame rate");
    const auto rate = utils::frame_rate::approximate_fps_to_rational(fps);
    const double frames_per_second = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
    const double duration = item->media_info.duration;
    for (const auto& point : points) {
        const double t = point.time.to_seconds();
        const double frames = t * frames_per_second;
        if (!std::isfinite(t) || t < 0.0 || t > duration + 1e-9 || std::abs(frames - std::round(frames)) > 1e-6) {
            return rejected("Speed ramp points must be source frame boundaries within the media");
        }
    }
    return {};
}

Result<void> validate_media_source_bounds(const types::Sequence& sequence, const std::vector<types::MediaItem>& media,
                                          const ce::EditCommand& command) {
    const auto& tracks = sequence.tracks;
    const Time zero{};
    if (const auto* add = std::get_if<ce::AddClip>(&command)) {
        if (!find_media(media, add->media_ref)) {
            return rejected(fmt::format("Media not found in project: {}", add->media_ref.to_string()));
        }
        return validate_media_range(add->media_ref, add->source_in, add->source_out, media);
    }
    if (const auto* replace = std::get_if<ce::ReplaceClipMedia>(&command)) {
        const Clip* clip = find_media_clip(tracks, replace->clip_id);
        if (!clip) return {};
        return validate_media_range(replace->media_ref, replace->source_in,
                                    replace->source_in + (clip->source_out - clip->source_in), media);
    }
    if (const auto* trim = std::get_if<ce::TrimClipStart>(&command)) {
        return check_clip(tracks, media, trim->clip_id,
                          [&](const Clip& c) { return std::pair{trim->new_source_in, c.source_out}; });
    }
    if (const auto* trim = std::get_if<ce::TrimClipEnd>(&command)) {
        return check_clip(tracks, media, trim->clip_id,
                          [&](const Clip& c) { return std::pair{c.source_in, trim->new_source_out}; });
    }
    if (const auto* trim = std::get_if<ce::RippleTrimClipStart>(&command)) {
        return validate_delta_range(tracks, media, trim->clip_id, trim->delta, zero);
    }
    if (const auto* trim = std::get_if<ce::RippleTrimClipEnd>(&command)) {
        return validate_delta_range(tracks, media, trim->clip_id, zero, trim->delta);
    }
    if (const auto* roll = std::get_if<ce::RollingTrim>(&command)) {
        if (auto left = validate_delta_range(tracks, media, roll->left_clip_id, zero, roll->delta); !left) return left;
        return validate_delta_range(tracks, media, roll->right_clip_id, roll->delta, zero);
    }
    if (const auto* slip = std::get_if<ce::SlipClip>(&command)) {
        return validate_delta_range(tracks, media, slip->clip_id, slip->delta, slip->delta);
    }
    if (const auto* slide = std::get_if<ce::SlideClip>(&command)) return check_slide(sequence, media, *slide);
    if (const auto* ramp = std::get_if<ce::SetClipSpeedRamp>(&command)) {
        return validate_source_points(sequence, media, ramp->clip_id, ramp->source_points);
    }
    if (const auto* audio = std::get_if<ce::SetAudioSourceRange>(&command)) {
        return check_clip(tracks, media, audio->clip_id, [&](const Clip& c) {
            return std::pair{audio->audio_source_in.value_or(c.source_in), audio->audio_source_out.value_or(c.source_out)};
        });
    }
    return {};
}

}  // namespace tavik::commands::sequence
