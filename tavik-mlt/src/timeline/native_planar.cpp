#include "tavik-mlt/src/timeline/native_planar.hpp"

namespace tavik::mlt::timeline::native_planar {

namespace {

bool neutral_input_color(const std::optional<InputColorSpec>& input) {
    return !input || (input->tone_map == 0 && input->source_primaries == 0 &&
                      input->source_transfer == 0 && !input->full_range);
}

bool plain_placement(const std::optional<VideoTransformSpec>& transform) {
    if (!transform) return true;
    const VideoTransformSpec& t = *transform;
    return t.source_width != 0 && t.source_height != 0 && t.source_width % 2 == 0 &&
           t.source_height % 2 == 0 && t.rotation_degrees == 0.0 && t.crop_x == 0.0 &&
           t.crop_y == 0.0 && t.crop_width == 1.0 && t.crop_height == 1.0 && t.blend_mode == 0 &&
           t.mask_frames.empty() && t.points.empty();
}

}  // namespace

bool eligible(const ClipSpec& clip, bool output_linear, DisplayColorSpace display,
              bool progressive) {
    return !output_linear && display == DisplayColorSpace::Rec709 && progressive &&
           (clip.source.is<clip_source::MediaFile>() || clip.source.is<clip_source::StillImage>()) &&
           neutral_input_color(clip.input_color) && clip.video_filters.empty() &&
           !clip.color_mask && !clip.crop && clip.playback_rate == 1.0 && clip.opacity == 1.0 &&
           !clip.speed_curve && !clip.opacity_curve && plain_placement(clip.transform);
}

bool transcode_graph(const TimelineSpec& spec) {
    const SequenceProfile& profile = spec.profile;
    if (spec.tracks.size() != 1 || spec.tracks[0].clips.size() != 1) return false;
    const TrackSpec& track = spec.tracks[0];
    const ClipSpec& clip = track.clips[0];
    return profile.progressive && !profile.output_linear &&
           profile.display_color_space == DisplayColorSpace::Rec709 &&
           track.kind != TrackKind::AudioOnly && track.transitions.empty() &&
           clip.source.is<clip_source::MediaFile>() && !clip.input_color && !clip.transform &&
           !clip.crop && clip.video_filters.empty() && !clip.color_mask && clip.opacity == 1.0 &&
           !clip.opacity_curve && clip.playback_rate == 1.0 && !clip.speed_curve &&
           clip.timeline_start == 0 &&
           (!spec.explicit_duration || clip.duration >= *spec.explicit_duration);
}

}  // namespace tavik::mlt::timeline::native_planar
