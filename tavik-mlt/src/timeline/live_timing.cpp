#include "tavik-mlt/timeline/live_timing.hpp"

#include <cmath>

namespace tavik::mlt::timeline::live_timing {

namespace {
constexpr double kRateTolerance = 2.220446049250313e-16;  // 2^-52
}

TimelineSpec without_positions(const TimelineSpec& spec) {
    TimelineSpec out = spec;
    out.explicit_duration.reset();
    for (TrackSpec& track : out.tracks) {
        for (ClipSpec& clip : track.clips) clip.timeline_start = 0;
    }
    return out;
}

std::optional<SharedProducerKey> shared_video_producer_key(TrackKind kind, bool excluded,
                                                           std::uint64_t tractor_track,
                                                           const ClipSpec& clip, std::uint32_t tag) {
    if (excluded || kind != TrackKind::VideoOnly) return std::nullopt;
    if (std::fabs(clip.playback_rate - 1.0) > kRateTolerance || clip.input_color ||
        clip.speed_curve || !clip.video_filters.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path* path = nullptr;
    if (const auto* media = clip.source.as<clip_source::MediaFile>()) path = &media->path;
    if (const auto* still = clip.source.as<clip_source::StillImage>()) path = &still->path;
    if (path == nullptr) return std::nullopt;
    return SharedProducerKey{*path, tractor_track, tag};
}

}  // namespace tavik::mlt::timeline::live_timing
