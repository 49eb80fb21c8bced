#pragma once
// Small valid contracts that the contract and graph tests change one rule
// at a time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::testing {

inline SequenceProfile hd_profile() {
    SequenceProfile p;
    p.width = 1920;
    p.height = 1080;
    p.frame_rate_num = 25;
    p.frame_rate_den = 1;
    p.sample_aspect_num = 1;
    p.sample_aspect_den = 1;
    p.display_aspect_num = 16;
    p.display_aspect_den = 9;
    p.colorspace = 709;
    return p;
}

inline SequenceProfile sized_profile(std::uint32_t width, std::uint32_t height) {
    SequenceProfile p = hd_profile();
    p.width = width;
    p.height = height;
    return p;
}

// One track of `kind` holding `clips`, in a sequence of `profile`.
inline TimelineSpec one_track_timeline(const SequenceProfile& profile, std::vector<ClipSpec> clips,
                                       TrackKind kind = TrackKind::AudioVideo) {
    TimelineSpec spec;
    spec.profile = profile;
    TrackSpec track;
    track.kind = kind;
    track.clips = std::move(clips);
    spec.tracks.push_back(std::move(track));
    return spec;
}

inline ClipSpec media_clip(std::uint32_t start, std::uint32_t duration,
                           std::string path = "/media/a.mov") {
    ClipSpec clip;
    clip.source = clip_source::MediaFile{std::move(path)};
    clip.timeline_start = start;
    clip.duration = duration;
    return clip;
}

inline AutomationCurve curve(std::initializer_list<AutomationPoint> points) {
    return AutomationCurve{points};
}

// One audio-and-video track holding one 100-frame media clip.
inline TimelineSpec one_clip_timeline() {
    TimelineSpec spec;
    spec.profile = hd_profile();
    TrackSpec track;
    track.clips.push_back(media_clip(0, 100));
    spec.tracks.push_back(std::move(track));
    return spec;
}

inline VideoTransformSpec identity_transform(std::uint32_t width = 1920,
                                             std::uint32_t height = 1080) {
    VideoTransformSpec t;
    t.source_width = width;
    t.source_height = height;
    return t;
}

}  // namespace tavik::mlt::timeline::testing
