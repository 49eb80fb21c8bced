#include "tavik-mlt/src/timeline/transition_nesting.hpp"

#include <vector>

#include "tavik-mlt/src/timeline/abi.hpp"

namespace tavik::mlt::timeline::transition_nesting {

ClipSource one_clip_timeline(TrackKind kind, const ClipSpec& clip, const SequenceProfile& profile,
                             std::uint32_t audio_sample_rate) {
    TrackSpec track;
    track.kind = kind;
    track.clips.push_back(clip);
    TimelineSpec timeline;
    timeline.tracks.push_back(std::move(track));
    timeline.explicit_duration = clip.duration;
    timeline.profile = profile;
    timeline.master_volume = 1.0;
    timeline.audio_sample_rate = audio_sample_rate;
    return clip_source::Nested{std::move(timeline)};
}

ClipSpec nest_video_clip(const ClipSpec& clip, const SequenceProfile& profile,
                         std::uint32_t audio_sample_rate) {
    ClipSpec inner;
    inner.source = clip.source;
    inner.source_in = clip.source_in;
    inner.duration = clip.duration;
    inner.playback_rate = clip.playback_rate;
    inner.speed_curve = clip.speed_curve;
    inner.source_frame_offset = clip.source_frame_offset;
    inner.input_color = clip.input_color;
    inner.crop = clip.crop;
    inner.transform = clip.transform;
    inner.video_filters = clip.video_filters;
    inner.color_mask = clip.color_mask;

    ClipSpec outer;
    outer.source = one_clip_timeline(TrackKind::VideoOnly, inner, profile, audio_sample_rate);
    outer.timeline_start = clip.timeline_start;
    outer.duration = clip.duration;
    outer.opacity = clip.opacity;
    outer.opacity_curve = clip.opacity_curve;
    outer.audio_gain = clip.audio_gain;
    outer.gain_curve = clip.gain_curve;
    outer.audio_fades = clip.audio_fades;
    outer.audio_filters = clip.audio_filters;
    VideoTransformSpec identity;
    identity.source_width = profile.width;
    identity.source_height = profile.height;
    identity.blend_mode = clip.transform ? clip.transform->blend_mode : 0;
    outer.transform = std::move(identity);
    return outer;
}

ClipSpec nest_audio_clip(const ClipSpec& clip, const SequenceProfile& profile,
                         std::uint32_t audio_sample_rate) {
    ClipSpec inner = clip;
    inner.timeline_start = 0;
    ClipSpec outer;
    outer.source = one_clip_timeline(TrackKind::AudioOnly, inner, profile, audio_sample_rate);
    outer.timeline_start = clip.timeline_start;
    outer.duration = clip.duration;
    return outer;
}

TrackSpec nest_transition_clips(const TrackSpec& track, const SequenceProfile& profile,
                                std::uint32_t audio_sample_rate) {
    std::vector<bool> marked(track.clips.size(), false);
    const auto mark = [&marked](std::uint64_t index) {
        if (index < marked.size()) marked[static_cast<std::size_t>(index)] = true;
    };
    for (const TrackTransitionSpec& transition : track.transitions) {
        const bool counts = (track.kind == TrackKind::VideoOnly && transition.video_kind) ||
                            (track.kind == TrackKind::AudioOnly && transition.audio_mode);
        if (!counts) continue;
        mark(transition.edge);
        if (transition.edge < UINT64_MAX) mark(transition.edge + 1);
    }
    TrackSpec out;
    out.kind = track.kind;
    out.transitions = track.transitions;
    out.gain = track.gain;
    out.pan = track.pan;
    out.gain_curve = track.gain_curve;
    out.pan_curve = track.pan_curve;
    out.clips.reserve(track.clips.size());
    for (std::size_t c = 0; c < track.clips.size(); ++c) {
        const ClipSpec& clip = track.clips[c];
        if (marked[c] && track.kind == TrackKind::VideoOnly &&
            !clip.source.is<clip_source::Color>() && !clip.source.is<clip_source::Nested>() &&
            !clip.source.is<clip_source::Adjustment>()) {
            out.clips.push_back(nest_video_clip(clip, profile, audio_sample_rate));
        } else if (marked[c] && track.kind == TrackKind::AudioOnly &&
                   (clip.gain_curve || !near_one(clip.audio_gain) || !clip.audio_filters.empty() ||
                    !clip.audio_fades.empty())) {
            out.clips.push_back(nest_audio_clip(clip, profile, audio_sample_rate));
        } else {
            out.clips.push_back(clip);
        }
    }
    return out;
}

}  // namespace tavik::mlt::timeline::transition_nesting
