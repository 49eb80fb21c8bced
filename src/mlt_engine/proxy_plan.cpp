#include "mlt_engine/proxy_plan.hpp"

#include <chrono>
#include <cmath>
#include <numeric>

#include "mlt_engine/video_encoding.hpp"
#include "utils/debug_quote.hpp"

namespace tavik::mlt_engine::proxy {

namespace tl = mlt::timeline;

std::string MltProxyPlanError::to_string() const {
    if (const auto* source = std::get_if<Source>(&kind)) return source->error.to_string();
    if (const auto* missing = std::get_if<MissingVideoDimensions>(&kind)) {
        return "proxy source " + utils::debug_quoted(missing->name) + " has no video dimensions";
    }
    return "proxy duration for " + utils::debug_quoted(std::get<FrameRangeOverflow>(kind).name) +
           " exceeds the MLT frame range";
}

tl::ExportOptions proxy_export_options(types::ProxyProfile profile, bool has_audio) {
    tl::ExportOptions o;
    o.color_primaries = 1;  // BT.709 (H.273 code points)
    o.color_transfer = 1;
    o.threads = 2;
    o.timeout = std::chrono::seconds(3600);
    if (profile == types::ProxyProfile::Quality) {
        o.container = "avi";
        o.video_codec = "mjpeg";
        o.pixel_format = "yuvj422p";
        o.color_range = "pc";
        o.qscale = 5;
        o.audio_codec = has_audio ? std::optional<std::string>("pcm_s16le") : std::nullopt;
        o.metadata["comment"] = kOptimizedMediaComment;
        return o;
    }
    const std::string bitrate = profile == types::ProxyProfile::Balanced ? "3000k" : "1500k";
    o.container = "mp4";
    // The hardware H.264 encoder of the original platform has no Linux
    // counterpart; libx264 held at a constant rate keeps the proxy's bitrate
    // and decode cost the same.
    video_encoding::LongGopEncoder(video_encoding::LongGopEncoder::X264).apply_h264_bitrate(o, bitrate);
    o.pixel_format = "yuv420p";
    o.color_range = "tv";
    o.video_profile = "high";
    o.constant_bit_rate = true;
    o.faststart = true;
    o.consumer_properties["g"] = "12";
    if (has_audio) {
        o.audio_codec = "aac";
        o.audio_bitrate = "128k";
    } else {
        o.audio_codec = std::nullopt;
    }
    o.metadata["comment"] = kProxyComment;
    return o;
}

std::expected<MltProxyPlan, MltProxyPlanError> MltProxyPlan::build_with_dimensions(const types::MediaItem& item,
                                                                                  types::ProxyProfile profile,
                                                                                  std::uint32_t width,
                                                                                  std::uint32_t height) {
    auto source = build_source_timeline_spec_at_rate(item, item.media_info.fps);
    if (!source) return std::unexpected(MltProxyPlanError{MltProxyPlanError::Source{std::move(source.error())}});
    const types::MediaInfo& info = item.media_info;
    if (info.width == 0 || info.height == 0) {
        return std::unexpected(MltProxyPlanError{MltProxyPlanError::MissingVideoDimensions{item.file_name}});
    }
    std::uint32_t aspect_num = width;
    std::uint32_t aspect_den = std::max<std::uint32_t>(height, 1);
    if (width != 0 && height != 0) {
        const std::uint32_t divisor = std::gcd(width, height);
        aspect_num = width / divisor;
        aspect_den = height / divisor;
    }
    tl::TimelineSpec spec = std::move(*source);
    std::uint32_t rate_num = 24;
    std::uint32_t rate_den = 1;
    if (profile == types::ProxyProfile::Quality) {
        rate_num = spec.profile.frame_rate_num;
        rate_den = spec.profile.frame_rate_den;
    }
    const double frames = info.duration * rate_num / rate_den;
    if (!std::isfinite(frames) || frames < 0 || frames > 2147483647.0) {
        return std::unexpected(MltProxyPlanError{MltProxyPlanError::FrameRangeOverflow{item.file_name}});
    }
    const auto length = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(frames)), 1);

    spec.profile.width = width;
    spec.profile.height = height;
    spec.profile.frame_rate_num = rate_num;
    spec.profile.frame_rate_den = rate_den;
    spec.profile.sample_aspect_num = 1;
    spec.profile.sample_aspect_den = 1;
    spec.profile.display_aspect_num = aspect_num;
    spec.profile.display_aspect_den = aspect_den;
    spec.explicit_duration = length;
    if (!spec.tracks.empty() && !spec.tracks.front().clips.empty()) spec.tracks.front().clips.front().duration = length;

    MltProxyPlan plan{std::move(spec), proxy_export_options(profile, info.has_audio),
                      std::abs(info.pixel_aspect_ratio - 1.0) < 0.001};
    return plan;
}

}  // namespace tavik::mlt_engine::proxy
