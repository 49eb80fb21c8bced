#include "export/clip_render/freeze_bake.hpp"

#include <algorithm>
#include <cmath>

#include "types/clip/item.hpp"
#include "types/export/clip_snapshot.hpp"

namespace tavik::commands::timeline_clip_render {

namespace ex = types::export_;

namespace {

ex::ExportSettings clip_render_settings(const types::Sequence& sequence, ex::ExportRange range) {
    ex::ExportSettings settings;
    settings.width = sequence.width;
    settings.height = sequence.height;
    settings.fps = sequence.fps;
    settings.video_codec = ex::VideoCodec::H264;
    settings.quality_mode = ex::QualityMode::Crf;
    settings.crf = 18;
    settings.video_bitrate_kbps = 15000;
    settings.audio_codec = ex::AudioCodec::Aac;
    settings.audio_bitrate_kbps = 320;
    settings.preset = std::nullopt;
    settings.range = range;
    settings.subtitles = ex::ExportCaptionConfig{};
    settings.scaling = ex::ExportScalingConfig{};
    return settings;
}

const types::clip::Clip* find_media_clip(const types::Sequence& sequence, const utils::Uuid& clip_id) {
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) {
            const auto* media = item.get_if<types::clip::Clip>();
            if (media != nullptr && media->id == clip_id) return media;
        }
    }
    return nullptr;
}

}  // namespace

double sequence_end_secs(const types::Sequence& sequence) {
    double end = 0;
    for (const auto& track : sequence.tracks) {
        for (const auto& item : track.clips) end = std::max(end, item.timeline_out().to_seconds());
    }
    return end;
}

Result<FrozenClipRender> freeze_bake(ex::SequenceSnapshot snapshot, const utils::Uuid& clip_id,
                                     std::optional<SecondsRange> range) {
    if (range) {
        const types::clip::Clip* clip = find_media_clip(snapshot.sequence, clip_id);
        if (clip == nullptr) return std::unexpected(TavikError::edit_rejected("Selected timeline video no longer exists"));
        const double fps = snapshot.sequence.fps;
        const double start = std::max(range->start, 0.0);
        const double end = std::min(range->end, sequence_end_secs(snapshot.sequence));
        const double overlap =
            std::min(end, clip->timeline_out.to_seconds()) - std::max(start, clip->timeline_in.to_seconds());
        // Written so that a NaN anywhere refuses too.
        if (!std::isfinite(range->start) || !std::isfinite(range->end) || !(fps > 0) || !(overlap >= 1.0 / fps)) {
            return std::unexpected(TavikError::edit_rejected("The requested range does not cover this clip"));
        }
        ex::ExportSettings settings = clip_render_settings(snapshot.sequence, ex::range::Custom{start, end});
        return FrozenClipRender{std::move(snapshot), std::move(settings)};
    }
    auto isolated = ex::isolate_timeline_clip(std::move(snapshot), clip_id);
    if (!isolated) return std::unexpected(std::move(isolated.error()));
    ex::ExportSettings settings = clip_render_settings(isolated->sequence, ex::range::FullSequence{});
    return FrozenClipRender{std::move(*isolated), std::move(settings)};
}

}  // namespace tavik::commands::timeline_clip_render
