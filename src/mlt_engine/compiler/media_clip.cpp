#include "mlt_engine/compiler/media_clip.hpp"
#include "mlt_engine/compiler/offline_slate.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "effect_filters/audio_effects.hpp"
#include "effect_filters/clip_filter_context.hpp"
#include "mlt_engine/compiler/clip_masks.hpp"
#include "mlt_engine/compiler/crop.hpp"
#include "effect_filters/frame_time.hpp"
#include "mlt_engine/compiler/render_context.hpp"
#include "effect_filters/scalar_control.hpp"
#include "mlt_engine/compiler/source_geometry.hpp"
#include "effect_filters/video_filter_stack.hpp"
#include "mlt_engine/compiler/video_transform.hpp"
#include "mlt_engine/input_color.hpp"
#include "media_catalog/proxy.hpp"
#include "mlt_engine/source_spec.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "types/stored_picture.hpp"
#include "utils/exact_fraction.hpp"

namespace tavik::mlt_engine::compiler {

namespace {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
using utils::media_geometry::Dimensions;

// Which file a clip decodes.
enum class Decoded { OwnFile, Proxy, TileProxy };

struct SourceChoice {
    Decoded decoded = Decoded::OwnFile;
    std::string path;
};

// A scale side on the sequence canvas, in pixels.
double canvas_pixels(const types::DimensionValue& d, std::uint32_t sequence_side) {
    return d.unit == types::DimensionUnit::Percent ? d.value * sequence_side / 100.0 : d.value;
}

// The tile proxy holds at most 640x360 pixels: it serves a clip only while
// the clip is shown that small, unturned and uncropped.
bool shown_as_a_tile(const types::clip::Clip& clip, const RenderContext& render) {
    if (clip.spatial.crop) return false;
    if (!clip.spatial.scale) return false;
    const auto* scale = std::get_if<types::Static<types::Scale>>(&*clip.spatial.scale);
    if (scale == nullptr) return false;
    const double width = canvas_pixels(scale->value.width, render.sequence_width);
    const double height = canvas_pixels(scale->value.height, render.sequence_height);
    if (!(width > 0 && width <= 640.000001 && height > 0 && height <= 360.000001)) return false;
    if (clip.spatial.rotation) {
        const auto* rotation = std::get_if<types::Static<double>>(&*clip.spatial.rotation);
        if (rotation == nullptr || !(std::fabs(rotation->value) <= 1e-9)) return false;
    }
    return true;
}

bool regular_file_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

SourceChoice choose_source(const TrackCompileContext& context, tl::TrackKind track_kind,
                           const types::clip::Clip& clip, const types::MediaItem& media) {
    const auto proxy = proxy::preview_proxy_path(media, context.options.use_proxies);
    if (!proxy) return {Decoded::OwnFile, media.file_path};
    if (track_kind == tl::TrackKind::VideoOnly && shown_as_a_tile(clip, context.render)) {
        // A tile file without a tile size for this media has no size to
        // compose it at: the regular proxy serves instead.
        if (const auto tile = proxy::tile_proxy_path(*proxy);
            tile && regular_file_exists(*tile) && proxy::tile_proxy_dimensions(media)) {
            return {Decoded::TileProxy, tile->string()};
        }
    }
    return {Decoded::Proxy, *proxy};
}

// Synced proxies are always made with the balanced profile; a local one
// records the profile it was made with.
types::ProxyProfile proxy_profile_of(const types::MediaItem& media) {
    return media.proxy_profile.value_or(types::ProxyProfile::Balanced);
}

CompileResult<void> check_freeze_frame(const types::clip::Clip& clip, const types::MediaItem& media,
                                       const std::string& clip_id) {
    if (!clip.freeze_frame) return {};
    const double at = *clip.freeze_frame;
    const double duration = media.media_info.duration;
    // -0 passes as the first frame.
    if (!std::isfinite(at) || at < 0 || (duration > 0 && !(at < duration))) {
        return unsupported<void>("clip freeze frame", clip_id);
    }
    return {};
}

// Seconds as an exact time on the 1/300300 s grid, reduced.
types::Time seconds_to_time(double seconds) {
    const std::int64_t ticks =
        utils::exact_fraction::round_saturating(seconds * utils::exact_fraction::kTicksPerSecond);
    return types::Time::from_rational(ticks, utils::exact_fraction::kTicksPerSecond);
}

tl::ClipSource decoded_source(const SourceChoice& choice, const types::MediaItem& media) {
    const bool turned = media.display_rotation_degrees != 0 || media.display_flip_horizontal;
    if (choice.decoded != Decoded::OwnFile || !turned) return media_clip_source(media, choice.path);
    // The orientation filter asks its producer for the stored frame and
    // turns it itself, so the source carries the stored size.
    const auto stored = types::stored_picture_size(media);
    return tl::clip_source::OrientedMedia{choice.path, static_cast<std::int32_t>(stored.width),
                                          static_cast<std::int32_t>(stored.height),
                                          static_cast<std::uint16_t>(media.display_rotation_degrees),
                                          media.display_flip_horizontal};
}

// The stabiliser and Track Matte Key need to know where the clip's picture
// comes from and how it is timed.
ClipFilterContext filter_context(const TrackCompileContext& context, const types::clip::Clip& clip,
                                 const types::MediaItem& media, std::uint32_t source_start, std::uint32_t clip_frames,
                                 double source_offset, const PlaybackRate& playback, Dimensions display_size) {
    ClipMediaBlock block;
    block.sequence_id = context.render.sequence_id;
    block.media = &media;
    block.source_in = source_start;
    block.clip_frames = clip_frames;
    block.source_frame_offset = source_offset;
    block.playback_rate = playback.rate;
    if (playback.automation) block.playback_points = playback.automation->points;
    block.freeze_frame = clip.freeze_frame;
    block.source_display_width = display_size.width;
    block.source_display_height = display_size.height;
    block.sequence_display_width = context.render.display_width;
    block.sequence_display_height = context.render.display_height;
    block.fps_num = context.render.frame_rate_num;
    block.fps_den = context.render.frame_rate_den;
    return ClipFilterContext{clip.id, block, context.warp_registry};
}

}  // namespace

CompileResult<std::optional<tl::ClipSpec>> compile_media_clip(const TrackCompileContext& context,
                                                             tl::TrackKind track_kind,
                                                             const types::clip::Clip& clip) {
    const RenderContext& render = context.render;
    const bool audio = track_kind == tl::TrackKind::AudioOnly;
    const std::string clip_id = clip.id.to_string();

    if (!clip.is_enabled || (audio && clip.audio_muted)) return std::nullopt;
    if (audio && (clip.transition_in || clip.transition_out)) {
        return unsupported<std::optional<tl::ClipSpec>>("video transition on an audio-only track", clip_id);
    }
    if (!audio && (clip.audio_crossfade_in || clip.audio_crossfade_out)) {
        return unsupported<std::optional<tl::ClipSpec>>("audio crossfade on a video-only track", clip_id);
    }

    const auto found = context.media.find(clip.media_ref);
    const types::MediaItem* media = found != context.media.end() ? found->second : nullptr;
    if (media == nullptr || !proxy::has_picture(*media, context.options.use_proxies)) {
        // Missing media is silent on audio tracks; on video tracks the
        // offline slate holds its place.
        return compile_offline_media_clip(clip, track_kind, render);
    }
    const std::string& codec = media->media_info.codec_video;
    if (codec == "none") return std::nullopt;
    if (codec == "html-composition") {
        return unsupported<std::optional<tl::ClipSpec>>("HTML graphic clip", clip_id);
    }

    const SourceChoice choice = choose_source(context, track_kind, clip, *media);

    std::optional<tl::InputColorSpec> input_color;
    if (!audio) {
        input_color = choice.decoded == Decoded::OwnFile ? compile_media_input_color(*media, render.tone_map)
                                                         : std::optional(proxy_input_color());
    }

    if (auto frozen = check_freeze_frame(clip, *media, clip_id); !frozen) return std::unexpected(frozen.error());

    // The display size of a file that has no picture means nothing to the
    // sound, so audio tracks do not ask for it (an audio file has none).
    // The media's size is the picture as displayed, turned upright: the
    // compositor receives the frame already turned, and crops and masks are
    // drawn on that picture.
    const std::uint32_t media_width = media->media_info.width;
    const std::uint32_t media_height = media->media_info.height;
    Dimensions source_size{media_width, media_height};
    Dimensions display_size{media_width, media_height};
    if (!audio) {
        auto display = compile_source_display_dimensions(media_width, media_height, clip.id, media->file_name,
                                                         media->media_info.pixel_aspect_ratio);
        if (!display) return std::unexpected(display.error());
        display_size = *display;
        switch (choice.decoded) {
            case Decoded::OwnFile: source_size = display_size; break;
            case Decoded::Proxy: source_size = proxy::proxy_dimensions(*media, proxy_profile_of(*media)); break;
            case Decoded::TileProxy: source_size = *proxy::tile_proxy_dimensions(*media); break;
        }
    }

    const std::uint32_t fps_num = render.frame_rate_num;
    const std::uint32_t fps_den = render.frame_rate_den;
    auto timeline_in = time_to_frame(clip.timeline_in, fps_num, fps_den, "clip timeline in");
    if (!timeline_in) return std::unexpected(timeline_in.error());
    auto timeline_out = time_to_frame(clip.timeline_out, fps_num, fps_den, "clip timeline out");
    if (!timeline_out) return std::unexpected(timeline_out.error());
    if (*timeline_out < *timeline_in) {
        return std::unexpected(MltCompileError::invalid_time("clip timeline range", clip.timeline_out - clip.timeline_in));
    }
    if (*timeline_out == *timeline_in) {
        return std::unexpected(MltCompileError::invalid_time("clip duration", clip.timeline_out - clip.timeline_in));
    }
    const std::uint32_t clip_frames = *timeline_out - *timeline_in;
    const ScalarTiming timing{fps_num, fps_den, clip_frames};

    auto playback = compile_playback_rate(clip, track_kind, fps_num, fps_den, clip_frames);
    if (!playback) return std::unexpected(playback.error());
    // A still file holds one picture, and a decoder that is sought to any
    // later frame of it has nothing to give (MLT then draws a blank white
    // frame): every frame of a still clip holds the first picture.
    const bool still = !audio && state::compiler_convert_source::is_still_image(*media);
    if (still) *playback = PlaybackRate{0.0, std::nullopt};

    tl::ClipSpec spec;
    types::Time source_in = clip.source_in;
    types::Time source_out = clip.source_out;
    if (audio) {
        auto gain = compile_scalar_control(clip.audio_volume, "audio clip gain", clip_id,
                                           {0.0, std::numeric_limits<double>::max()}, timing);
        if (!gain) return std::unexpected(gain.error());
        spec.audio_gain = gain->value;
        spec.gain_curve = std::move(gain->curve);
        auto filters = compile_audio_filters(clip);
        if (!filters) return std::unexpected(filters.error());
        spec.audio_filters = std::move(*filters);
        source_in = clip.audio_source_in.value_or(clip.source_in);
        source_out = clip.audio_source_out.value_or(clip.source_out);
    } else {
        auto crop = compile_crop(clip, media_width, media_height, source_size.width, source_size.height);
        if (!crop) return std::unexpected(crop.error());
        spec.crop = *crop;
        const bool matches_sequence = source_size.width == render.display_width &&
                                      source_size.height == render.display_height;
        TransformContext transform_context;
        transform_context.source_width = source_size.width;
        transform_context.source_height = source_size.height;
        transform_context.crop_reference_width = media_width;
        transform_context.crop_reference_height = media_height;
        transform_context.sequence_width = render.sequence_width;
        transform_context.sequence_height = render.sequence_height;
        transform_context.fps_num = fps_num;
        transform_context.fps_den = fps_den;
        transform_context.duration_frames = clip_frames;
        transform_context.force = !(choice.decoded == Decoded::OwnFile && matches_sequence);
        auto transform = compile_video_transform(clip.spatial, clip.blend_mode, clip.masks, clip_id, transform_context);
        if (!transform) return std::unexpected(transform.error());
        spec.transform = std::move(*transform);
        auto opacity = compile_scalar_control(clip.opacity, "clip opacity", clip_id, {0.0, 1.0}, timing);
        if (!opacity) return std::unexpected(opacity.error());
        spec.opacity = opacity->value;
        spec.opacity_curve = std::move(opacity->curve);
    }

    // Where the source starts: the held frame, the ramp's own range, or the
    // source in point at the clip's speed.
    std::uint32_t source_start = 0;
    double source_offset = 0.0;
    const double speed = std::fabs(playback->rate);
    if (still) {
        source_start = 0;
    } else if (clip.freeze_frame) {
        auto frame = time_to_frame(seconds_to_time(*clip.freeze_frame), fps_num, fps_den, "clip freeze frame");
        if (!frame) return std::unexpected(frame.error());
        source_start = *frame;
    } else if (!audio && clip.source_speed_points) {
        const tl::AutomationCurve* automation = playback->automation ? &*playback->automation : nullptr;
        auto range = compile_retimed_range(clip_id, source_in, source_out, playback->rate, automation, fps_num,
                                           fps_den, clip_frames);
        if (!range) return std::unexpected(range.error());
        source_start = range->source_start;
        source_offset = range->reverse_anchor;
    } else {
        auto frame = time_to_warped_frame(source_in, fps_num, fps_den, "clip source in", speed);
        if (!frame) return std::unexpected(frame.error());
        source_start = *frame;
    }

    ShortAudioTail tail;
    if (audio && !clip.freeze_frame) {
        auto out = time_to_warped_frame(source_out, fps_num, fps_den, "clip source out", speed);
        if (!out) return std::unexpected(out.error());
        const std::uint32_t available = *out > source_start ? *out - source_start : 0;
        auto checked = compile_short_audio_tail(clip, *media, playback->rate, available, clip_frames,
                                                context.options.short_audio);
        if (!checked) return std::unexpected(checked.error());
        tail = *checked;
    }

    if (!audio) {
        std::vector<tl::VideoMaskFrameSpec> mask_frames;
        if (context.options.effects && !clip.color_ops.masks.empty()) {
            auto masks = compile_masks(clip.color_ops.masks, timing, clip_id);
            if (!masks) return std::unexpected(masks.error());
            mask_frames = std::move(*masks);
        }
        const ClipFilterContext filters_for =
            filter_context(context, clip, *media, source_start, clip_frames, source_offset, *playback, display_size);
        auto filters =
            compile_video_filters(clip, timing, context.options.effects, *timeline_in, source_start, filters_for);
        if (!filters) return std::unexpected(filters.error());
        spec.video_filters = std::move(filters->filters);
        if (!mask_frames.empty()) {
            spec.color_mask = tl::ColorMaskSpec{media_width, media_height, std::move(mask_frames),
                                                filters->grade_filter_count};
        }
    }

    spec.source = decoded_source(choice, *media);
    spec.timeline_start = *timeline_in;
    spec.duration = clip_frames;
    spec.source_in = source_start;
    spec.playback_rate = playback->rate;
    spec.speed_curve = std::move(playback->automation);
    spec.source_frame_offset = source_offset;
    spec.input_color = input_color;
    if (tail.pad) {
        return pad_short_audio_with_silence(std::move(spec), context.profile, render.sample_rate,
                                            tail.available_frames);
    }
    return spec;
}

}  // namespace tavik::mlt_engine::compiler
