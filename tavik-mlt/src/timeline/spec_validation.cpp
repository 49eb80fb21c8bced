#include "tavik-mlt/src/timeline/spec_validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tavik-mlt/src/timeline/abi.hpp"
#include "tavik-mlt/src/timeline/audio_filter_validation.hpp"
#include "tavik-mlt/src/timeline/check_support.hpp"
#include "tavik-mlt/src/timeline/owned_compositor.hpp"
#include "tavik-mlt/timeline/animated.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "tavik-mlt/src/timeline/video_filter_validation.hpp"

namespace tavik::mlt::timeline {

using check::fail;
using check::finite_non_negative;
using check::labelled;
using check::within;

namespace {

constexpr double kLargestGain = std::numeric_limits<double>::max();
// The curves of a track whose timeline length is not known yet.
constexpr std::uint32_t kUnboundedLength = 4294967295U;
// Relative tolerance of the first transform point against the static values.
constexpr double kFirstPointTolerance = 1.7763568394002505e-15;
constexpr std::uint32_t kMaxBlendMode = 22;
constexpr double kCropSlack = 1.000000001;

bool matches_base(double a, double b) {
    return std::fabs(a - b) <=
           kFirstPointTolerance * std::max({std::fabs(a), std::fabs(b), 1.0});
}

Check validate_mask(const VideoMaskSpec& mask, std::string_view label) {
    if (mask.mode > 2 || !within(mask.opacity, 0.0, 1.0) || !finite_non_negative(mask.feather) ||
        !std::isfinite(mask.expansion)) {
        return fail(labelled(label, "mask parameters are invalid"));
    }
    const auto all_finite = [](std::initializer_list<double> values) {
        return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
    };
    bool geometry_ok = false;
    if (const auto* e = std::get_if<MaskEllipse>(&mask.shape)) {
        geometry_ok = all_finite({e->center_x, e->center_y, e->radius_x, e->radius_y});
    } else if (const auto* r = std::get_if<MaskRectangle>(&mask.shape)) {
        geometry_ok = all_finite({r->x, r->y, r->width, r->height});
    } else if (const auto* p = std::get_if<MaskPolygon>(&mask.shape)) {
        geometry_ok = p->points.size() >= 3 && p->points.size() <= kMltAbiMax &&
                      std::ranges::all_of(p->points, [](const MaskPoint& point) {
                          return std::isfinite(point.x) && std::isfinite(point.y);
                      });
    }
    if (!geometry_ok) return fail(labelled(label, "mask geometry is invalid"));
    return {};
}

}  // namespace

Check validate_automation_curve(const std::optional<AutomationCurve>& curve, std::uint32_t length,
                                std::string_view label, double low, double high) {
    if (!curve) return {};
    if (curve->points.empty()) {
        return fail(labelled(label, "automation must contain at least one point"));
    }
    const AutomationPoint* previous = nullptr;
    for (const AutomationPoint& point : curve->points) {
        if (point.frame > length) {
            return fail(labelled(label, "automation frame " + std::to_string(point.frame) +
                                            " exceeds length " + std::to_string(length)));
        }
        if (previous != nullptr && point.frame <= previous->frame) {
            return fail(labelled(label, "automation points must be strictly ordered"));
        }
        if (!within(point.value, low, high)) {
            return fail(labelled(label, "automation value " + decimal_text(point.value) +
                                            " is outside " + decimal_text(low) +
                                            "..=" + decimal_text(high)));
        }
        previous = &point;
    }
    return {};
}

Check validate_playback_curve(const std::optional<AutomationCurve>& curve, std::uint32_t length,
                              std::string_view label, double rate) {
    if (auto checked = validate_automation_curve(curve, length, label, -20.0, 20.0); !checked) {
        return checked;
    }
    if (!curve) return {};
    const bool backward =
        rate != 0.0 ? rate < 0.0 : std::signbit(curve->points.front().value);
    const double direction = backward ? -1.0 : 1.0;
    for (const AutomationPoint& point : curve->points) {
        if (point.value * direction < 0.0) {
            return fail(labelled(
                label, "automation must keep one direction and remain within -20..=20"));
        }
    }
    return {};
}

Check validate_strictly_ordered_automation(const Animated<double>& lower,
                                           const Animated<double>& upper, std::uint32_t length,
                                           std::string_view label) {
    std::vector<std::uint32_t> frames{0, length};
    for (const OptionalCurve* curve : {&lower.curve, &upper.curve}) {
        if (!*curve) continue;
        for (const AutomationPoint& point : (*curve)->points) {
            frames.push_back(point.frame);
            if (point.frame > 0) frames.push_back(point.frame - 1);
        }
    }
    std::ranges::sort(frames);
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    for (const std::uint32_t f : frames) {
        if (!(lower.at(f) < upper.at(f))) {
            return fail(labelled(label, "lower point must remain below its upper point"));
        }
    }
    return {};
}

Check validate_crop(const CropSpec& crop, std::string_view label) {
    if (crop.source_width == 0 || crop.source_height == 0) {
        return fail(labelled(label, "source dimensions must be positive"));
    }
    const std::uint32_t fields[] = {crop.source_width, crop.source_height, crop.left,
                                    crop.right,        crop.top,           crop.bottom};
    if (std::ranges::any_of(fields, [](std::uint32_t v) { return v > kMltAbiMax; })) {
        return fail(labelled(label, "exceeds the MLT ABI range"));
    }
    const std::uint64_t horizontal = std::uint64_t{crop.left} + crop.right;
    const std::uint64_t vertical = std::uint64_t{crop.top} + crop.bottom;
    if (horizontal > crop.source_width) {
        return fail(labelled(label, "horizontal edges exceed the source"));
    }
    if (vertical > crop.source_height) {
        return fail(labelled(label, "vertical edges exceed the source"));
    }
    const std::uint64_t width = crop.source_width - horizontal;
    const std::uint64_t height = crop.source_height - vertical;
    if (width < 8 || height < 8) {
        return fail(labelled(label, "output must be at least 8 by 8 pixels"));
    }
    if (width % 2 != 0) {
        return fail(labelled(label,
                             "output width must be even because MLT would otherwise move the "
                             "left edge"));
    }
    return {};
}

Check validate_video_transform_values(const VideoTransformValues& values, std::string_view label) {
    const auto all = values.as_array();
    if (!std::ranges::all_of(all, [](double v) { return std::isfinite(v); })) {
        return fail(labelled(label, "values must be finite"));
    }
    if (!(values.scale_x > 0.0 && values.scale_x <= 20.0 && values.scale_y > 0.0 &&
          values.scale_y <= 20.0)) {
        return fail(labelled(label, "scale must be greater than zero and at most 20"));
    }
    return {};
}

Check validate_transform_crop(double crop_x, double crop_y, double crop_width, double crop_height,
                              std::string_view label) {
    const bool inside = crop_y + crop_height <= kCropSlack && crop_x + crop_width <= kCropSlack &&
                        crop_x >= 0.0 && crop_y >= 0.0 && crop_width > 0.0 && crop_height > 0.0;
    if (!inside) {
        return fail(labelled(label, "owned crop window must stay inside normalized source space"));
    }
    return {};
}

Check validate_video_transform(const VideoTransformSpec& transform, std::uint32_t clip_length,
                               std::string_view label) {
    if (transform.source_width == 0 || transform.source_height == 0) {
        return fail(labelled(label, "source dimensions must be positive"));
    }
    if (transform.source_width > kMltAbiMax || transform.source_height > kMltAbiMax) {
        return fail(labelled(label, "source dimensions exceed the MLT ABI range"));
    }
    if (transform.blend_mode > kMaxBlendMode) {
        return fail(labelled(label, "blend mode is outside the compositor ABI"));
    }
    const VideoMaskFrameSpec* previous_snapshot = nullptr;
    for (const VideoMaskFrameSpec& snapshot : transform.mask_frames) {
        if (snapshot.frame >= clip_length ||
            (previous_snapshot != nullptr && snapshot.frame <= previous_snapshot->frame) ||
            snapshot.masks.empty()) {
            return fail(
                labelled(label, "mask snapshots must be nonempty, ordered clip-local frames"));
        }
        for (const VideoMaskSpec& mask : snapshot.masks) {
            if (auto checked = validate_mask(mask, label); !checked) return checked;
        }
        previous_snapshot = &snapshot;
    }
    const auto values_and_window = [label](const VideoTransformValues& values) -> Check {
        if (auto checked = validate_video_transform_values(values, label); !checked) return checked;
        return validate_transform_crop(values.crop_x, values.crop_y, values.crop_width,
                                       values.crop_height, label);
    };
    if (auto checked = values_and_window(transform); !checked) return checked;
    const VideoTransformPoint* previous_point = nullptr;
    for (const VideoTransformPoint& point : transform.points) {
        if (point.frame >= clip_length ||
            (previous_point != nullptr && point.frame <= previous_point->frame)) {
            return fail(labelled(label, "points must be strictly ordered within the clip"));
        }
        if (auto checked = values_and_window(point); !checked) return checked;
        previous_point = &point;
    }
    if (!transform.points.empty()) {
        const VideoTransformPoint& first = transform.points.front();
        const auto base = transform.as_array();
        const auto at_first = first.as_array();
        bool matches = first.frame == 0;
        for (std::size_t i = 0; matches && i < base.size(); ++i) {
            matches = matches_base(at_first[i], base[i]);
        }
        if (!matches) {
            return fail(labelled(label, "first point must be frame zero and match the base transform"));
        }
    }
    return {};
}

namespace {

std::string track_clip(std::size_t t, std::size_t c) {
    return "track " + std::to_string(t) + " clip " + std::to_string(c);
}

// Step 5.1: the clip-edge transitions of track t.
Check validate_transitions(const TrackSpec& track, std::size_t t) {
    const std::string prefix = "track " + std::to_string(t);
    const std::size_t clip_count = track.clips.size();
    for (std::size_t i = 0; i < track.transitions.size(); ++i) {
        const TrackTransitionSpec& transition = track.transitions[i];
        const std::string name = prefix + " transition " + std::to_string(i);
        if (transition.duration == 0) return fail(name + " has zero duration");
        if (clip_count == 0 || transition.edge >= clip_count - 1) {
            return fail(name + " does not connect two clips");
        }
        if (i > 0 && transition.edge <= track.transitions[i - 1].edge) {
            return fail(prefix + " transitions must have unique ascending clip edges");
        }
        if (!transition.video_kind && !transition.audio_mode) return fail(name + " has no service");
        if (transition.video_kind && track.kind == TrackKind::AudioOnly) {
            return fail(name + " cannot mix video on an audio-only track");
        }
        if (transition.audio_mode && track.kind == TrackKind::VideoOnly) {
            return fail(name + " cannot mix audio on a video-only track");
        }
        const auto edge = static_cast<std::size_t>(transition.edge);
        if (transition.duration >= track.clips[edge].duration ||
            transition.duration >= track.clips[edge + 1].duration) {
            return fail(name + " must be shorter than both expanded clips");
        }
    }
    return {};
}

// Steps 5.2.1 to 5.2.21: one clip on its own. Overlap and ranges follow in
// the caller.
Check validate_clip(const TimelineSpec& spec, const TrackSpec& track, const ClipSpec& clip,
                    std::size_t t, std::size_t c) {
    const std::string name = track_clip(t, c);
    const bool audio_only = track.kind == TrackKind::AudioOnly;
    const bool video_only = track.kind == TrackKind::VideoOnly;
    const ClipSource& source = clip.source;

    if (clip.duration == 0) return fail(name + " has zero duration");
    const double rate = clip.playback_rate;
    if (!std::isfinite(rate) || std::fabs(rate) > 20.0 || (rate != 0.0 && std::fabs(rate) < 0.01)) {
        return fail(name + " playback rate must be zero or within -20..=-0.01 or 0.01..=20");
    }
    if (auto checked =
            validate_playback_curve(clip.speed_curve, clip.duration, name + " playback rate", rate);
        !checked) {
        return checked;
    }
    if (const auto* oriented = source.as<clip_source::OrientedMedia>()) {
        const auto r = oriented->rotation_degrees;
        if (oriented->source_width <= 0 || oriented->source_height <= 0 ||
            (r != 0 && r != 90 && r != 180 && r != 270) || (r == 0 && !oriented->flip_horizontal)) {
            return fail(name +
                        " source orientation must rotate by 0, 90, 180, or 270 degrees and must "
                        "not be identity");
        }
    }
    const bool retimed = !near_one(rate) || clip.speed_curve.has_value();
    if (clip.input_color) {
        if (!source.is_media() || audio_only) return fail(name + " input color requires visual media");
    } else if (source.is<clip_source::Color>() && retimed) {
        return fail(name + " cannot timewarp a color source");
    }
    const bool adjustment = source.is<clip_source::Adjustment>();
    const bool nested = source.is<clip_source::Nested>();
    if ((nested || adjustment) && retimed) {
        return fail(name + " cannot timewarp a nested or adjustment source");
    }
    if (adjustment && (!video_only || clip.source_in != 0)) {
        return fail(name + " adjustment source must be video-only and start at source frame zero");
    }
    if (clip.crop) {
        if (audio_only || source.is<clip_source::Color>() || adjustment) {
            return fail(name + " cannot crop a non-media video source");
        }
        if (auto checked = validate_crop(*clip.crop, name + " crop"); !checked) return checked;
    }
    if (clip.transform) {
        const VideoTransformSpec& transform = *clip.transform;
        if (audio_only) return fail(name + " cannot transform a non-media video source");
        if (auto checked = validate_video_transform(transform, clip.duration, name + " transform");
            !checked) {
            return checked;
        }
        if (adjustment && !adjustment_transform_is_blend_only(transform)) {
            return fail(name + " adjustment transform may only carry a blend mode");
        }
        if (clip.crop && (clip.crop->source_width != transform.source_width ||
                          clip.crop->source_height != transform.source_height)) {
            return fail(name + " crop and transform source dimensions differ");
        }
        if (source.is<clip_source::Color>() && (transform.source_width != spec.profile.width ||
                                                 transform.source_height != spec.profile.height)) {
            return fail(name + " color transform source dimensions must match the sequence profile");
        }
    }
    if ((source.is<clip_source::RgbaStill>() || source.is<clip_source::RgbaAnimated>() ||
         source.is<clip_source::HostFrames>()) &&
        !clip.transform) {
        return fail(name + " RGBA still requires the owned compositor");
    }
    if (rate < 0.0 && !clip.speed_curve) {
        const std::uint64_t anchor = 2 * std::uint64_t{clip.source_in} + clip.duration - 1;
        if (clip.source_in > kMltAbiMax || anchor > std::numeric_limits<std::uint32_t>::max()) {
            return fail(name + " reverse source anchor overflows");
        }
        if (anchor > kMltAbiMax) return fail("reverse clip source anchor exceeds the MLT ABI range");
    }
    if (!within(clip.opacity, 0.0, 1.0)) return fail(name + " opacity must be within 0..=1");
    if (auto checked =
            validate_automation_curve(clip.opacity_curve, clip.duration, name + " opacity", 0.0, 1.0);
        !checked) {
        return checked;
    }
    for (const AudioFadeSpec& fade : clip.audio_fades) {
        if (fade.duration == 0 || fade.duration > clip.duration) {
            return fail(name + " audio fade duration must fit the clip");
        }
    }
    if (audio_only) {
        if (!near_one(clip.opacity)) {
            return fail(name + " cannot apply video opacity to an audio-only track");
        }
        if (clip.opacity_curve) {
            return fail(name + " cannot apply video opacity automation to an audio-only track");
        }
    }
    if (!finite_non_negative(clip.audio_gain)) {
        return fail(name + " audio gain must be finite and non-negative");
    }
    if (auto checked = validate_automation_curve(clip.gain_curve, clip.duration,
                                                 name + " audio gain", 0.0, kLargestGain);
        !checked) {
        return checked;
    }
    for (std::size_t j = 0; j < clip.audio_filters.size(); ++j) {
        if (auto checked = validate_audio_filter(clip.audio_filters[j], spec.audio_sample_rate,
                                                 name + " filter " + std::to_string(j));
            !checked) {
            return checked;
        }
    }
    if (audio_only && !clip.video_filters.empty()) {
        return fail(name + " cannot attach video filters to audio");
    }
    for (std::size_t k = 0; k < clip.video_filters.size(); ++k) {
        if (auto checked = validate_video_filter(clip.video_filters[k], clip.duration,
                                                 name + " video filter " + std::to_string(k));
            !checked) {
            return checked;
        }
    }
    if ((nested || adjustment) && std::ranges::any_of(clip.video_filters, is_posterize_time)) {
        return fail(name + " cannot apply Posterize Time to an adjustment or nested source");
    }
    if (video_only && (!near_one(clip.audio_gain) || clip.gain_curve ||
                       !clip.audio_filters.empty() || !clip.audio_fades.empty())) {
        return fail(name + " cannot apply audio gain to a video-only track");
    }
    return {};
}

Check validate_track_curves(const TrackSpec& track, std::size_t t, std::uint32_t length) {
    const std::string prefix = "track " + std::to_string(t);
    if (auto checked = validate_automation_curve(track.gain_curve, length, prefix + " audio gain",
                                                 0.0, kLargestGain);
        !checked) {
        return checked;
    }
    return validate_automation_curve(track.pan_curve, length, prefix + " audio pan", -1.0, 1.0);
}

// Step 5.3: the track's own audio controls.
Check validate_track_controls(const TimelineSpec& spec, const TrackSpec& track, std::size_t t) {
    const std::string prefix = "track " + std::to_string(t);
    if (!finite_non_negative(track.gain)) {
        return fail(prefix + " audio gain must be finite and non-negative");
    }
    if (!std::isfinite(track.pan) || std::fabs(track.pan) > 1.0) {
        return fail(prefix + " audio pan must be within -1..=1");
    }
    if (auto checked =
            validate_track_curves(track, t, spec.explicit_duration.value_or(kUnboundedLength));
        !checked) {
        return checked;
    }
    if (track.kind == TrackKind::VideoOnly &&
        (!near_one(track.gain) || !near_zero(track.pan) || track.gain_curve || track.pan_curve)) {
        return fail(prefix + " cannot apply audio controls to a video-only track");
    }
    return {};
}

}  // namespace

std::expected<std::uint32_t, MltError> TimelineSpec::validate() const {
    if (auto checked = profile.validate(); !checked) return std::unexpected(std::move(checked).error());
    if (audio_sample_rate == 0 || audio_sample_rate > kMltAbiMax) {
        return fail("audio sample rate is outside the MLT ABI range");
    }
    if (!finite_non_negative(master_volume)) {
        return fail("master volume must be finite and non-negative");
    }
    if (tracks.empty()) return fail("timeline must contain at least one track");

    std::uint64_t largest_end = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const TrackSpec& track = tracks[t];
        if (auto checked = validate_transitions(track, t); !checked) {
            return std::unexpected(std::move(checked).error());
        }
        for (std::size_t c = 0; c < track.clips.size(); ++c) {
            const ClipSpec& clip = track.clips[c];
            if (auto checked = validate_clip(*this, track, clip, t, c); !checked) {
                return std::unexpected(std::move(checked).error());
            }
            const std::string name = track_clip(t, c);
            if (c > 0) {
                const ClipSpec& previous = track.clips[c - 1];
                const std::uint64_t previous_end =
                    std::uint64_t{previous.timeline_start} + previous.duration;
                const auto transition = std::ranges::find(track.transitions, std::uint64_t{c - 1},
                                                          &TrackTransitionSpec::edge);
                const bool has_transition = transition != track.transitions.end();
                if (previous_end > clip.timeline_start) {
                    const std::uint64_t overlap = previous_end - clip.timeline_start;
                    if (!has_transition || transition->duration != overlap) {
                        return fail(name + " overlap " + std::to_string(overlap) +
                                    " is not covered by an exact transition");
                    }
                } else if (has_transition) {
                    return fail("track " + std::to_string(t) + " transition before clip " +
                                std::to_string(c) + " has no matching overlap");
                }
            }
            const std::uint64_t source_out = std::uint64_t{clip.source_in} + clip.duration - 1;
            if (source_out > std::numeric_limits<std::uint32_t>::max()) {
                return fail(name + " source range overflows");
            }
            if (source_out > kMltAbiMax) return fail("clip source out exceeds the MLT ABI range");
            const std::uint64_t end = std::uint64_t{clip.timeline_start} + clip.duration;
            if (end > std::numeric_limits<std::uint32_t>::max()) {
                return fail(name + " timeline range overflows");
            }
            if (end > kMltAbiMax) return fail("timeline duration exceeds the MLT ABI range");
            largest_end = std::max(largest_end, end);
        }
        if (auto checked = validate_track_controls(*this, track, t); !checked) {
            return std::unexpected(std::move(checked).error());
        }
    }

    std::uint32_t duration = 0;
    if (!explicit_duration) {
        if (largest_end == 0) return fail("timeline must contain at least one clip");
        duration = static_cast<std::uint32_t>(largest_end);
    } else {
        const std::uint32_t d = *explicit_duration;
        if (d == 0) return fail("explicit timeline duration must be positive");
        if (d > kMltAbiMax) return fail("explicit timeline duration exceeds the MLT ABI range");
        if (d < largest_end) {
            return fail("explicit timeline duration " + std::to_string(d) +
                        " is shorter than clip end " + std::to_string(largest_end));
        }
        duration = d;
    }
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        if (auto checked = validate_track_curves(tracks[t], t, duration); !checked) {
            return std::unexpected(std::move(checked).error());
        }
    }
    return duration;
}

}  // namespace tavik::mlt::timeline
