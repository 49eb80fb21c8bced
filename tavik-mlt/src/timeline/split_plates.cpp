#include "tavik-mlt/timeline/split_plates.hpp"

namespace tavik::mlt::timeline::split_plates {

namespace {

TimelineSpec without_placement(const TimelineSpec& spec) {
    TimelineSpec out = spec;
    for (TrackSpec& track : out.tracks) {
        for (ClipSpec& clip : track.clips) {
            clip.transform.reset();
            clip.crop.reset();
        }
    }
    return out;
}

}  // namespace

std::optional<TrackMask> plate_track_mask(const TimelineSpec& compiled, const TimelineSpec& layer,
                                          std::uint32_t frame) {
    if (!(compiled.profile == layer.profile) || compiled.audio_sample_rate != layer.audio_sample_rate ||
        compiled.master_volume != layer.master_volume) {
        return std::nullopt;
    }
    for (const TimelineSpec* spec : {&compiled, &layer}) {
        if (spec->explicit_duration && frame >= *spec->explicit_duration) return std::nullopt;
    }
    TrackMask mask;
    mask.reserve(compiled.tracks.size());
    std::size_t cursor = 0;
    for (const TrackSpec& track : compiled.tracks) {
        const bool found = cursor < layer.tracks.size() && track == layer.tracks[cursor];
        mask.push_back(found);
        if (found) ++cursor;
    }
    if (cursor != layer.tracks.size()) return std::nullopt;
    return mask;
}

std::optional<std::pair<TimelineSpec, TrackMask>> isolated_in(const TimelineSpec& compiled,
                                                              const TimelineSpec& layer,
                                                              std::uint32_t frame,
                                                              std::uint32_t width,
                                                              std::uint32_t height) {
    const std::uint64_t layer_width = layer.profile.width;
    const std::uint64_t layer_height = layer.profile.height;
    if (std::uint64_t{height} * layer_width != std::uint64_t{width} * layer_height) return std::nullopt;

    const TimelineSpec bare_compiled = without_placement(compiled);
    TimelineSpec bare_layer = without_placement(layer);
    bare_layer.profile.width = width;
    bare_layer.profile.height = height;
    auto mask = plate_track_mask(bare_compiled, bare_layer, frame);
    if (!mask) return std::nullopt;

    TimelineSpec isolated = compiled;
    std::size_t next_layer_track = 0;
    for (std::size_t t = 0; t < isolated.tracks.size(); ++t) {
        if (!(*mask)[t]) continue;
        TrackSpec replacement = layer.tracks[next_layer_track++];
        const TrackSpec& compiled_track = compiled.tracks[t];
        for (std::size_t c = 0; c < replacement.clips.size() && c < compiled_track.clips.size(); ++c) {
            ClipSpec& clip = replacement.clips[c];
            const auto& compiled_transform = compiled_track.clips[c].transform;
            if (clip.transform || !compiled_transform) continue;
            const VideoTransformSpec& placed = *compiled_transform;
            const bool neutral_allowed =
                clip.source.is<clip_source::MediaFile>() && placed.mask_frames.empty() &&
                placed.points.empty() && placed.blend_mode == 0 &&
                std::uint64_t{placed.source_height} * width ==
                    std::uint64_t{placed.source_width} * height;
            if (!neutral_allowed) return std::nullopt;
            VideoTransformSpec neutral;
            neutral.source_width = placed.source_width;
            neutral.source_height = placed.source_height;
            clip.transform = std::move(neutral);
        }
        isolated.tracks[t] = std::move(replacement);
    }
    return std::pair{std::move(isolated), std::move(*mask)};
}

bool isolates_in(const TimelineSpec& compiled, const TimelineSpec& layer, std::uint32_t frame) {
    return isolated_in(compiled, layer, frame, compiled.profile.width, compiled.profile.height)
        .has_value();
}

}  // namespace tavik::mlt::timeline::split_plates
