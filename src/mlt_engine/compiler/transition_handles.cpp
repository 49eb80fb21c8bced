#include "mlt_engine/compiler/transition_handles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "effect_filters/frame_time.hpp"
#include "effect_filters/numeric_support.hpp"

namespace tavik::mlt_engine::compiler {

namespace tl = mlt::timeline;

namespace {

constexpr double kRateEpsilon = 2.220446049250313e-16;  // 2^-52

const types::MediaItem* find_media(const MediaMap& media, const types::clip::Clip& origin) {
    const auto found = media.find(origin.media_ref);
    return found == media.end() ? nullptr : found->second;
}

// A clip of a padded source: the clip's own source and crop, nothing else.
tl::ClipSpec padded_part(const tl::ClipSource& source, const std::optional<tl::CropSpec>& crop,
                         const std::optional<tl::InputColorSpec>& input_color, double rate,
                         std::uint32_t timeline_start, std::uint32_t source_in, std::uint32_t duration) {
    tl::ClipSpec part;
    part.source = source;
    part.crop = crop;
    part.input_color = input_color;
    part.playback_rate = rate;
    part.timeline_start = timeline_start;
    part.source_in = source_in;
    part.duration = duration;
    return part;
}

// Where the clip's first frame reads the source, the rate just before it,
// the position just past its last frame and the rate from there on.
struct ClockEnds {
    double p0 = 0.0;
    double rate_start = 0.0;
    double p_end = 0.0;
    double rate_end = 0.0;
};

ClockEnds clock_ends(const tl::ClipSpec& clip) {
    const double r = clip.playback_rate;
    ClockEnds ends;
    if (!clip.speed_curve && r != 0.0) {
        // A constant rate counts source_in in frames played at that rate.
        ends.p0 = r < 0.0 ? std::fabs(r) * (static_cast<double>(clip.source_in) + clip.duration - 1.0)
                          : r * static_cast<double>(clip.source_in);
        ends.rate_start = r;
        ends.p_end = ends.p0 + r * static_cast<double>(clip.duration);
        ends.rate_end = r;
        return ends;
    }
    ends.p0 = clip.source_frame_offset + static_cast<double>(clip.source_in);
    ends.rate_start = source_clock::rate_at(clip, 0);
    double sum = 0.0;
    if (clip.speed_curve) {
        for (std::uint32_t i = 0; i < clip.duration; ++i) sum += source_clock::rate_at(clip, i);
    }
    ends.p_end = ends.p0 + sum;
    ends.rate_end = source_clock::rate_at(clip, clip.duration);
    return ends;
}

bool inside(double position, std::uint32_t source_frames) {
    return position >= 0.0 && position < static_cast<double>(source_frames);
}

// Consecutive steps 1.. (or 0..) whose positions stay inside the source. A
// rate of 0 never leaves its position, so it is answered without counting.
std::uint32_t count_inside(double start, double step, std::uint32_t first, std::uint32_t want,
                           std::uint32_t source_frames) {
    if (step == 0.0) return inside(start, source_frames) ? want : 0;
    std::uint32_t count = 0;
    while (count < want && inside(start + step * static_cast<double>(first + count), source_frames)) ++count;
    return count;
}

// NaN-proof clamp into 0..=last.
double clamp_position(double position, double last) {
    if (!(position > 0.0)) return 0.0;
    return position > last ? last : position;
}

}  // namespace

bool is_time_warped(const tl::ClipSpec& clip) {
    return std::fabs(clip.playback_rate - 1.0) > kRateEpsilon || clip.speed_curve.has_value();
}

bool is_synthetic_still_source(const tl::ClipSource& source) {
    return source.is<tl::clip_source::StillImage>() || source.is<tl::clip_source::Color>() ||
           source.is<tl::clip_source::RgbaStill>();
}

CompileResult<std::optional<std::uint32_t>> prepare_transition_overlap(const MediaMap& media,
                                                                      const RenderContext& render,
                                                                      const tl::ClipSpec& clip,
                                                                      const types::clip::Clip* origin) {
    if (origin == nullptr || !is_time_warped(clip) || is_synthetic_still_source(clip.source)) {
        return std::optional<std::uint32_t>{};
    }
    const types::MediaItem* item = find_media(media, *origin);
    if (item == nullptr) return std::optional<std::uint32_t>{};
    auto frames = media_duration_frames(*item, render.frame_rate_num, render.frame_rate_den);
    if (!frames) return std::unexpected(std::move(frames.error()));
    return std::optional<std::uint32_t>{*frames};
}

tl::ClipSource freeze_padded_source(tl::ClipSource source, std::optional<tl::CropSpec> crop,
                                    std::optional<tl::InputColorSpec> input_color, SourcePads pads,
                                    tl::TrackKind track_kind, const tl::SequenceProfile& profile,
                                    std::uint32_t sample_rate) {
    tl::TrackSpec track;
    track.kind = track_kind;
    track.gain = 1.0;
    track.pan = 0.0;
    if (pads.pad_before > 0) {
        track.clips.push_back(padded_part(source, crop, input_color, 0.0, 0, pads.first, pads.pad_before));
    }
    track.clips.push_back(
        padded_part(source, crop, input_color, 1.0, pads.pad_before, pads.first, pads.length));
    if (pads.pad_after > 0) {
        // The last frame the middle clip played.
        const std::uint32_t last = pads.length > 0 ? pads.first + pads.length - 1 : pads.first;
        track.clips.push_back(padded_part(source, crop, input_color, 0.0, pads.pad_before + pads.length, last,
                                          pads.pad_after));
    }
    tl::TimelineSpec timeline;
    timeline.tracks.push_back(std::move(track));
    timeline.explicit_duration = pads.pad_before + pads.length + pads.pad_after;
    timeline.profile = profile;
    timeline.master_volume = 1.0;
    timeline.audio_sample_rate = sample_rate;
    return tl::clip_source::Nested{std::move(timeline)};
}

CompileResult<std::optional<std::uint32_t>> tail_handle(const MediaMap& media, const RenderContext& render,
                                                        const tl::ClipSpec& clip, const types::clip::Clip& origin,
                                                        std::optional<std::uint32_t> source_frames,
                                                        std::uint32_t head_pad_frames, std::uint32_t duration) {
    if (is_time_warped(clip) && source_frames) {
        return std::optional<std::uint32_t>{source_clock::available_handles(clip, *source_frames, 0, duration).after};
    }
    const types::MediaItem* item = find_media(media, origin);
    if (item == nullptr || is_synthetic_still_source(clip.source)) return std::optional<std::uint32_t>{};
    auto frames = media_duration_frames(*item, render.frame_rate_num, render.frame_rate_den);
    if (!frames) return std::unexpected(std::move(frames.error()));
    const std::uint64_t end = std::uint64_t{clip.source_in} + clip.duration;
    if (end > kU32Max) return std::unexpected(MltCompileError::invalid_time("outgoing transition handle", origin.source_out));
    // A frozen head shifts the padded source's frames by its length.
    const std::uint64_t available = std::uint64_t{*frames} + head_pad_frames;
    const std::uint64_t handle = available > end ? available - end : 0;
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(std::min<std::uint64_t>(handle, kU32Max))};
}

std::optional<std::uint32_t> head_handle(const tl::ClipSpec& clip, std::optional<std::uint32_t> source_frames,
                                         std::uint32_t duration) {
    if (is_time_warped(clip) && source_frames) {
        return source_clock::available_handles(clip, *source_frames, duration, 0).before;
    }
    if (is_synthetic_still_source(clip.source)) return std::nullopt;
    return clip.source_in;
}

void freeze_incoming_head(tl::ClipSpec& clip, std::uint32_t head, std::uint32_t before,
                          std::optional<HeadPad>& head_pad, tl::TrackKind track_kind,
                          const tl::SequenceProfile& profile, std::uint32_t sample_rate) {
    if (head >= before) return;
    const std::uint32_t pad = before - head;
    HeadPad record{clip.source, clip.crop, clip.input_color, pad};
    // The clip plays from its source frame `head` = source_in, so the padded
    // source starts at the media's first frame.
    clip.source = freeze_padded_source(clip.source, clip.crop, clip.input_color,
                                       SourcePads{pad, 0, head + clip.duration, 0}, track_kind, profile, sample_rate);
    clip.crop.reset();
    clip.input_color.reset();
    clip.source_in = before;
    head_pad = std::move(record);
}

void freeze_outgoing_tail(tl::ClipSpec& clip, std::optional<std::uint32_t> tail, std::uint32_t after,
                          const std::optional<HeadPad>& head_pad, tl::TrackKind track_kind,
                          const tl::SequenceProfile& profile, std::uint32_t sample_rate) {
    if (head_pad) {
        // Its padded source ends where the clip did: rebuild it with the tail
        // frames the media has and frozen ones for the rest.
        const std::uint32_t real = tail ? std::min(*tail, after) : after;
        const auto length = static_cast<std::uint32_t>(std::uint64_t{real} + clip.source_in + clip.duration -
                                                       head_pad->frames);
        clip.source = freeze_padded_source(head_pad->source, head_pad->crop, head_pad->input_color,
                                           SourcePads{head_pad->frames, 0, length, after - real}, track_kind,
                                           profile, sample_rate);
        return;
    }
    if (!tail || *tail >= after) return;
    clip.source = freeze_padded_source(clip.source, clip.crop, clip.input_color,
                                       SourcePads{0, clip.source_in, clip.duration + *tail, after - *tail},
                                       track_kind, profile, sample_rate);
    clip.crop.reset();
    clip.input_color.reset();
    clip.source_in = 0;
}

namespace source_clock {

double rate_at(const tl::ClipSpec& clip, std::uint64_t frame) {
    if (!clip.speed_curve || clip.speed_curve->points.empty()) return clip.playback_rate;
    const auto& points = clip.speed_curve->points;
    if (frame < points.front().frame) return clip.playback_rate;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const tl::AutomationPoint& a = points[k];
        const tl::AutomationPoint& b = points[k + 1];
        if (frame >= b.frame) continue;
        if (a.interpolation == 0 || b.frame == a.frame) return a.value;
        const double t = static_cast<double>(frame - a.frame) / static_cast<double>(b.frame - a.frame);
        return a.value + (b.value - a.value) * t;
    }
    return points.back().value;
}

Handles available_handles(const tl::ClipSpec& clip, std::uint32_t source_frames, std::uint32_t want_before,
                          std::uint32_t want_after) {
    const ClockEnds ends = clock_ends(clip);
    Handles handles;
    // Going back k frames from the start: p0 - rs × k for k = 1, 2, …
    handles.before = count_inside(ends.p0, -ends.rate_start, 1, want_before, source_frames);
    handles.after = count_inside(ends.p_end, ends.rate_end, 0, want_after, source_frames);
    return handles;
}

void widen_source_clock(tl::ClipSpec& clip, std::uint32_t before, std::uint32_t after, std::uint32_t source_frames) {
    const double last = source_frames == 0 ? 0.0 : static_cast<double>(source_frames - 1);
    const ClockEnds ends = clock_ends(clip);
    const double start = ends.p0 - ends.rate_start * static_cast<double>(before);

    // The step actually taken from `position`: the rate, unless it reads
    // outside the source, where the edge frame holds.
    const auto step_from = [last](double position, double rate) {
        const double next = position + rate;
        if (position >= 0.0 && position <= last && next >= 0.0 && next <= last) return rate;
        return clamp_position(next, last) - clamp_position(position, last);
    };

    const std::uint64_t frames = std::uint64_t{before} + clip.duration + after;
    std::vector<tl::AutomationPoint> points;
    double position = start;
    double last_step = 0.0;
    for (std::uint64_t j = 0; j < frames; ++j) {
        double rate = ends.rate_end;
        if (j < before) {
            rate = ends.rate_start;
        } else if (j < std::uint64_t{before} + clip.duration) {
            rate = rate_at(clip, j - before);
        }
        const double step = step_from(position, rate);
        if (points.empty() || std::fabs(step - last_step) > 1e-9) {
            points.push_back({static_cast<std::uint32_t>(j), step, 0});
            last_step = step;
        }
        // The clock runs on unclamped, so a clip outside its source holds the
        // edge frame until its own positions come back inside.
        position += rate;
    }
    points.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, kU32Max)),
                      step_from(position, ends.rate_end), 0});

    const double t = clamp_position(start, last) + 1e-6;
    const double whole = std::floor(t);
    clip.source_in = static_cast<std::uint32_t>(whole);
    const double fraction = t - whole;
    clip.source_frame_offset = fraction < 1e-9 ? 1e-6 : fraction;
    clip.speed_curve = tl::AutomationCurve{std::move(points)};
}

}  // namespace source_clock

}  // namespace tavik::mlt_engine::compiler
