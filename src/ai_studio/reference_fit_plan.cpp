#include "ai_studio/reference_fit_plan.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <string>

#include "mlt_engine/source_spec.hpp"
#include "mlt_engine/video_encoding.hpp"
#include "types/media.hpp"

namespace tavik::commands::reference_fit {

namespace {

namespace tl = mlt::timeline;

TavikError no_picture() { return TavikError::io("fit_reference_media: video has no picture"); }

std::uint32_t even_side(double side) {
    const auto whole = static_cast<std::uint32_t>(std::max(std::floor(side), 2.0));
    return whole & ~std::uint32_t{1};
}

// The frozen last frame that carries a short clip to `needed` frames.
void hold_last_frame(tl::TimelineSpec& spec, std::uint32_t frames, std::uint32_t needed) {
    tl::ClipSpec hold = spec.tracks.front().clips.front();
    hold.timeline_start = frames;
    hold.source_in = frames - 1;
    hold.duration = needed - frames;
    hold.playback_rate = 0;
    hold.speed_curve.reset();
    // A video-only track may carry no audio setting but the neutral one.
    hold.audio_gain = 1.0;
    hold.gain_curve.reset();
    hold.audio_filters.clear();
    hold.audio_fades.clear();
    tl::TrackSpec track;
    track.kind = tl::TrackKind::VideoOnly;
    track.clips.push_back(std::move(hold));
    spec.tracks.push_back(std::move(track));
    spec.explicit_duration = needed;
}

}  // namespace

Result<FitPlan> build_mlt_fit_plan(const types::MediaItem& media, std::uint64_t video_bitrate, bool extend,
                                   double min_duration_secs) {
    auto built = mlt_engine::build_source_timeline_spec_at_rate(media, media.media_info.fps);
    if (!built) return std::unexpected(TavikError::internal("MLT reference-fit plan failed: " + built.error().to_string()));
    tl::TimelineSpec spec = std::move(*built);

    const auto& info = media.media_info;
    if (info.width == 0 || info.height == 0) return std::unexpected(no_picture());
    const double aspect =
        std::isfinite(info.pixel_aspect_ratio) && info.pixel_aspect_ratio > 0 ? info.pixel_aspect_ratio : 1.0;
    const double display_width = double(info.width) * aspect;
    if (!std::isfinite(display_width) || !(display_width > 0)) return std::unexpected(no_picture());

    const double factor = std::min(kMaxFitVideoSide / std::max(display_width, double(info.height)), 1.0);
    const std::uint32_t width = even_side(display_width * factor);
    const std::uint32_t height = even_side(double(info.height) * factor);
    const std::uint32_t divisor = std::gcd(width, height);
    spec.profile.width = width;
    spec.profile.height = height;
    spec.profile.sample_aspect_num = 1;
    spec.profile.sample_aspect_den = 1;
    spec.profile.display_aspect_num = width / divisor;
    spec.profile.display_aspect_den = height / divisor;

    if (extend && spec.explicit_duration && *spec.explicit_duration > 0 && !spec.tracks.empty() &&
        !spec.tracks.front().clips.empty() && spec.profile.frame_rate_den != 0) {
        const std::uint32_t frames = *spec.explicit_duration;
        const double needed = std::ceil(min_duration_secs * spec.profile.frame_rate_num / spec.profile.frame_rate_den);
        if (std::isfinite(needed) && needed > frames && needed <= double(UINT32_MAX)) {
            hold_last_frame(spec, frames, static_cast<std::uint32_t>(needed));
        }
    }

    tl::ExportOptions options;
    options.container = "mp4";
    options.pixel_format = "yuv420p";
    if (info.has_audio) {
        options.audio_codec = "aac";
        options.audio_bitrate = "128000";
    } else {
        options.audio_codec.reset();
        options.audio_bitrate.reset();
    }
    options.timeout = std::chrono::seconds(7200);
    options.faststart = true;
    // The platform's first long-GOP encoder is absent here; libx264 at a
    // constant rate takes its place, as in the export queue.
    const mlt_engine::video_encoding::LongGopEncoder encoder(mlt_engine::video_encoding::LongGopEncoder::X264);
    encoder.apply_h264_bitrate(options, std::to_string(video_bitrate));
    return FitPlan{std::move(spec), std::move(options)};
}

}  // namespace tavik::commands::reference_fit
