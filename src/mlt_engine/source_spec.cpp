#include "mlt_engine/source_spec.hpp"

#include <cmath>
#include <numeric>

#include "mlt_engine/input_color.hpp"
#include "media_catalog/proxy.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "types/debug_struct.hpp"
#include "types/stored_picture.hpp"
#include "utils/frame_rate.hpp"

namespace tavik::mlt_engine {

namespace {

namespace tl = mlt::timeline;
namespace convert_source = state::compiler_convert_source;
using utils::frame_rate::Rational;

constexpr double kMaxMltFrame = 2147483647.0;
// Sound this long or longer is analysed one frame a second.
constexpr double kOneFrameASecondFrom = 3.0;

std::unexpected<MltSourceSpecError> invalid(const types::MediaItem& media, std::string reason) {
    return std::unexpected(MltSourceSpecError::invalid_metadata(media.file_name, std::move(reason)));
}

// The picture's side of the contract; absent for audio-only playback.
struct Picture {
    Rational sample_aspect;
    double rate;
};

tl::ClipSource own_file_source(const types::MediaItem& media) {
    const auto rotation = media.display_rotation_degrees;
    if (rotation == 0 && !media.display_flip_horizontal) return media_clip_source(media, media.file_path);
    // The orientation filter asks its producer for the stored frame and
    // turns it itself, so the source carries the stored size.
    const auto stored = types::stored_picture_size(media);
    return tl::clip_source::OrientedMedia{media.file_path, static_cast<std::int32_t>(stored.width),
                                          static_cast<std::int32_t>(stored.height),
                                          static_cast<std::uint16_t>(rotation), media.display_flip_horizontal};
}

}  // namespace

std::string MltSourceSpecError::to_string() const {
    if (const auto* offline = std::get_if<Offline>(&kind)) {
        return "source media " + types::debug_quoted(offline->name) + " is offline";
    }
    const auto& bad = std::get<InvalidMetadata>(kind);
    return "source media " + types::debug_quoted(bad.name) + " has invalid metadata: " + bad.reason;
}

tl::ClipSource media_clip_source(const types::MediaItem& media, const std::filesystem::path& path) {
    if (convert_source::is_still_image(media)) return tl::clip_source::StillImage{path};
    return tl::clip_source::MediaFile{path};
}

std::expected<tl::TimelineSpec, MltSourceSpecError> build_source_timeline_spec_at_rate(const types::MediaItem& media,
                                                                                      double rate) {
    // Only a proxy that came through project sync stands in here: a source
    // view shows the file itself whenever the file is on this machine.
    const auto proxy = proxy::preview_proxy_path(media, false);
    if (!proxy && media.is_offline) return std::unexpected(MltSourceSpecError::offline(media.file_name));

    const types::MediaInfo& info = media.media_info;
    if (!std::isfinite(info.duration) || info.duration < 0) {
        return invalid(media, "duration must be finite and non-negative");
    }
    if ((info.width == 0) != (info.height == 0)) {
        return invalid(media, "width and height must both be zero or both be positive");
    }

    std::optional<Picture> picture;
    // An audio file with cover art reports the art as a picture stream with
    // a timebase-like rate; it plays as sound only.
    const bool cover_art =
        info.has_audio && info.fps >= 1000 && convert_source::is_image_codec(info.codec_video);
    if (info.width != 0 && !cover_art) {
        const auto aspect = utils::frame_rate::approximate_pixel_aspect_to_rational(info.pixel_aspect_ratio);
        if (!aspect) return invalid(media, "pixel aspect ratio must be finite and positive");
        picture = Picture{*aspect, std::isfinite(rate) && rate > 0 ? rate : 30.0};
    } else if (!cover_art && !info.has_audio) {
        return invalid(media, "source contains neither video nor audio");
    }

    const Rational fps = utils::frame_rate::approximate_fps_to_rational(picture ? picture->rate : 30.0);
    const double frames = info.duration * fps.numerator / fps.denominator;
    if (!std::isfinite(frames) || frames > kMaxMltFrame) return invalid(media, "duration exceeds the MLT frame range");
    const auto length = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(frames)), 1);

    const std::uint32_t width = picture ? info.width : 640;
    const std::uint32_t height = picture ? info.height : 360;
    const Rational sample_aspect = picture ? picture->sample_aspect : Rational{1, 1};
    std::uint64_t display_num = std::uint64_t{width} * sample_aspect.numerator;
    std::uint64_t display_den = std::uint64_t{height} * sample_aspect.denominator;
    if (display_num == 0 || display_den == 0) {
        return invalid(media, "display aspect ratio exceeds the MLT profile range");
    }
    const std::uint64_t divisor = std::gcd(display_num, display_den);
    display_num /= divisor;
    display_den /= divisor;
    if (display_num >= (std::uint64_t{1} << 31) || display_den >= (std::uint64_t{1} << 31)) {
        return invalid(media, "display aspect ratio exceeds the MLT profile range");
    }

    tl::ClipSpec clip;
    clip.timeline_start = 0;
    clip.duration = length;
    clip.source_in = 0;
    if (picture) {
        clip.input_color = proxy ? std::optional(proxy_input_color())
                                 : compile_media_input_color(media, types::ToneMapOp::Spline);
    }
    clip.source = proxy ? media_clip_source(media, *proxy) : own_file_source(media);

    tl::TrackSpec track;
    track.kind = !picture ? tl::TrackKind::AudioOnly
                          : (info.has_audio ? tl::TrackKind::AudioVideo : tl::TrackKind::VideoOnly);
    track.clips.push_back(std::move(clip));

    tl::TimelineSpec spec;
    spec.tracks.push_back(std::move(track));
    spec.explicit_duration = length;
    spec.profile.width = width;
    spec.profile.height = height;
    spec.profile.frame_rate_num = fps.numerator;
    spec.profile.frame_rate_den = fps.denominator;
    spec.profile.sample_aspect_num = sample_aspect.numerator;
    spec.profile.sample_aspect_den = sample_aspect.denominator;
    spec.profile.display_aspect_num = static_cast<std::uint32_t>(display_num);
    spec.profile.display_aspect_den = static_cast<std::uint32_t>(display_den);
    spec.profile.colorspace = 709;
    spec.profile.display_color_space = tl::DisplayColorSpace::Rec709;
    spec.profile.progressive = true;
    spec.profile.top_field_first = false;
    spec.profile.output_linear = false;
    spec.master_volume = 1.0;
    spec.audio_sample_rate = info.sample_rate != 0 ? info.sample_rate : 48000;
    return spec;
}

std::expected<tl::TimelineSpec, MltSourceSpecError> build_audio_analysis_timeline_spec(const types::MediaItem& media) {
    auto spec = build_source_timeline_spec_at_rate(media, media.media_info.fps);
    if (!spec || spec->tracks.front().kind != tl::TrackKind::AudioOnly) return spec;
    // MLT's file producer plays a file it counts as one frame long as a
    // still, silent: short sounds keep 30 frames a second.
    const std::uint32_t rate = media.media_info.duration >= kOneFrameASecondFrom ? 1 : 30;
    const double frames = std::ceil(media.media_info.duration * rate);
    if (!(frames <= kMaxMltFrame)) return invalid(media, "duration exceeds the MLT frame range");
    const auto length = std::max<std::uint32_t>(static_cast<std::uint32_t>(frames), 1);
    spec->profile.frame_rate_num = rate;
    spec->profile.frame_rate_den = 1;
    spec->explicit_duration = length;
    spec->tracks.front().clips.front().duration = length;
    return spec;
}

std::expected<tl::TimelineSpec, MltSourceSpecError> build_thumbnail_timeline_spec(const types::MediaItem& media) {
    auto spec = build_source_timeline_spec_at_rate(media, media.media_info.fps);
    if (!spec) return spec;
    const double milliseconds = media.media_info.duration * 1000;
    if (!std::isfinite(milliseconds) || milliseconds > kMaxMltFrame) {
        return invalid(media, "duration exceeds the millisecond thumbnail timebase range");
    }
    const auto length = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(milliseconds)), 1);
    spec->profile.frame_rate_num = 1000;
    spec->profile.frame_rate_den = 1;
    spec->explicit_duration = length;
    spec->tracks.front().clips.front().duration = length;
    return spec;
}

}  // namespace tavik::mlt_engine
