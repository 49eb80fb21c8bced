#include "tavik-mlt/media_probe.hpp"

#include <cmath>
#include <cstdio>

#include "tavik-mlt/gates.hpp"
#include "tavik-mlt/media_probe/frame_rate.hpp"
#include "tavik-mlt/src/media_probe/stream_header.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt {

namespace {

using namespace media_probe;

// The presentation-timestamp probe that corrects time-base rates.
constexpr std::uint64_t kRateCorrectionLimit = 2'097'152;
constexpr std::chrono::nanoseconds kRateCorrectionTimeout = std::chrono::seconds(1) + std::chrono::nanoseconds(400'000'000);

std::string hex_address(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

// Closes a frame on every path once one was obtained.
struct FrameCloser {
    const MltApi& api;
    MltFrame frame;
    ~FrameCloser() {
        if (frame != nullptr) api.mlt_frame_close(frame);
    }
};

VideoStreamProbe video_record(const MltApi& api, MltProperties props, std::int32_t v,
                              const FirstFrameFacts& frame, const std::optional<StreamHeader>& header) {
    const auto codec_key = [v](std::string_view rest) { return media_key(v, "codec." + std::string(rest)); };
    const auto stream_key = [v](std::string_view rest) { return media_key(v, "stream." + std::string(rest)); };
    VideoStreamProbe video;
    video.stream_index = static_cast<std::uint32_t>(v);

    const auto stream_sar = property_f64(api, props, stream_key("sample_aspect_ratio").c_str());
    const auto codec_sar = property_f64(api, props, codec_key("sample_aspect_ratio").c_str());
    if (header && header->sample_aspect_ratio) {
        video.sample_aspect_ratio = *header->sample_aspect_ratio;
    } else if (stream_sar && *stream_sar > 0) {
        video.sample_aspect_ratio = *stream_sar;
    } else if (codec_sar && *codec_sar > 0) {
        video.sample_aspect_ratio = *codec_sar;
    }

    std::optional<std::pair<std::uint16_t, bool>> orientation;
    if (frame.display_matrix) orientation = orientation_from_matrix(*frame.display_matrix);
    if (!orientation) {
        if (const auto matrix = property(api, props, codec_key("display_matrix").c_str())) {
            orientation = orientation_from_matrix(*matrix);
        }
    }
    if (orientation) {
        video.rotation = orientation->first;
        video.mirrored = orientation->second;
    } else {
        video.rotation = snapped_rotation(property_f64(api, props, codec_key("rotate").c_str()).value_or(0.0));
    }

    video.colorspace = frame.colorspace;
    video.color_primaries = frame.color_primaries
                                ? frame.color_primaries
                                : property_i32(api, props, codec_key("color_primaries").c_str());
    if (!video.color_primaries && header) video.color_primaries = header->color_primaries;
    video.color_transfer = frame.color_transfer ? frame.color_transfer
                                                : property_i32(api, props, codec_key("color_trc").c_str());
    if (frame.color_range != ColorRange::Unknown) {
        video.color_range = frame.color_range;
    } else if (const auto range = property(api, props, codec_key("color_range").c_str())) {
        video.color_range = parse_color_range(*range);
    }

    video.width = property_u32(api, props, codec_key("width").c_str());
    video.height = property_u32(api, props, codec_key("height").c_str());
    video.frame_rate = property_f64(api, props, stream_key("frame_rate").c_str()).value_or(0.0);
    video.codec = canonical_codec_name(property(api, props, codec_key("name").c_str()).value_or(""));
    const auto vfr = property_i32(api, props, "meta.media.variable_frame_rate");
    video.variable_frame_rate = vfr && *vfr != 0;
    return video;
}

AudioStreamProbe audio_record(const MltApi& api, MltProperties props, std::int32_t a) {
    AudioStreamProbe audio;
    audio.stream_index = static_cast<std::uint32_t>(a);
    audio.codec = canonical_codec_name(property(api, props, media_key(a, "codec.name").c_str()).value_or(""));
    audio.channels = property_u32(api, props, media_key(a, "codec.channels").c_str());
    audio.sample_rate = property_u32(api, props, media_key(a, "codec.sample_rate").c_str());
    return audio;
}

}  // namespace

std::string canonical_codec_name(std::string_view name) {
    for (const std::string_view suffix :
         {"float", "_fixed", "_at", "_cuvid", "_qsv", "_v4l2m2m", "_mediacodec"}) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) name.remove_suffix(suffix.size());
    }
    return std::string(name);
}

std::uint16_t snapped_rotation(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    double turned = std::fmod(degrees, 360.0);
    if (turned < 0) turned += 360.0;
    for (const std::uint16_t right : {0, 90, 180, 270}) {
        if (std::fabs(turned - right) < 1.0) return right;
    }
    return 0;
}

std::expected<FirstFrameFacts, MltError> decode_first_frame(const MltApi& api, MltProducer producer,
                                                            const std::filesystem::path& path) {
    if (auto seek = operation(path, "producer_seek", api.mlt_producer_seek(producer, 0)); !seek) {
        return std::unexpected(std::move(seek.error()));
    }
    MltService service = api.mlt_producer_service(producer);
    if (service == nullptr) return std::unexpected(probe_error(path, "mlt_producer_service returned null"));
    MltFrame frame = nullptr;
    const int got = api.mlt_service_get_frame(service, &frame, 0);
    FrameCloser closer{api, frame};
    if (got != 0 || frame == nullptr) {
        return std::unexpected(probe_error(path, "mlt_service_get_frame failed with code " + std::to_string(got)));
    }
    std::uint8_t* image = nullptr;
    MltImageFormat format = kMltImageNone;
    int width = 0;
    int height = 0;
    if (auto image_code = operation(path, "frame_get_image",
                                    api.mlt_frame_get_image(frame, &image, &format, &width, &height, 0));
        !image_code) {
        return std::unexpected(std::move(image_code.error()));
    }
    if (image == nullptr || width <= 0 || height <= 0) {
        return std::unexpected(probe_error(path, "MLT decoded an invalid first frame: " + std::to_string(width) +
                                                     "x" + std::to_string(height) +
                                                     ", buffer=" + hex_address(image)));
    }
    MltProperties props = api.mlt_frame_properties(frame);
    if (props == nullptr) return std::unexpected(probe_error(path, "mlt_frame_properties returned null"));
    // Debian's MLT 7.12 leaves the source.* properties out; its frames carry
    // the source's colour numbers under their plain names instead.
    const auto frame_i32 = [&](const char* source_name, const char* plain_name) {
        auto value = property_i32(api, props, source_name);
        return value ? value : property_i32(api, props, plain_name);
    };
    FirstFrameFacts facts;
    facts.display_matrix = property(api, props, "meta.media.display_matrix");
    facts.colorspace = frame_i32("meta.media.source.colorspace", "colorspace");
    // The plain `color_primaries` of a 7.12 frame is the profile's, in MLT's
    // numbering (709, 601, ...), not the source's code point.
    facts.color_primaries = property_i32(api, props, "meta.media.source.color_primaries");
    facts.color_transfer = frame_i32("meta.media.source.color_trc", "color_trc");
    auto range = property(api, props, "meta.media.source.color_range");
    if (!range) range = property(api, props, "meta.media.color_range");
    if (range) facts.color_range = parse_color_range(*range);
    return facts;
}

std::expected<MediaProbe, MltError> probe_media(const MltRuntime& runtime, const std::filesystem::path& path) {
    const MltApi& api = runtime.api();
    auto source = ProbeSource::open(api, path);
    if (!source) return std::unexpected(std::move(source.error()));
    MltProperties props = source->properties();
    if (auto set = set_int(api, path, props, "autorotate", 0); !set) return std::unexpected(std::move(set.error()));
    if (auto set = set_int(api, path, props, "rotate", 0); !set) return std::unexpected(std::move(set.error()));

    const std::int32_t count = stream_count(api, props);
    const auto video_index = selected_stream(api, props, count, "video_index", "video");
    const auto audio_index = selected_stream(api, props, count, "audio_index", "audio");

    std::optional<FirstFrameFacts> frame;
    if (video_index) {
        auto facts = decode_first_frame(api, source->producer(), path);
        if (!facts) return std::unexpected(std::move(facts.error()));
        frame = std::move(*facts);
    }

    MediaProbe probe;
    const double fps = api.mlt_profile_fps(source->profile());
    const auto length = std::max<MltPosition>(0, api.mlt_producer_get_length(source->producer()));
    probe.duration_seconds = std::isfinite(fps) && fps > 0 ? static_cast<double>(length) / fps : 0.0;
    if (video_index) {
        if (const auto stream_duration =
                property_f64(api, props, media_key(*video_index, "stream.duration").c_str());
            stream_duration && *stream_duration > 0) {
            probe.duration_seconds = *stream_duration;
        }
        auto video = video_record(api, props, *video_index, *frame, read_stream_header(path.string(), *video_index));
        if (video.frame_rate >= kTimeBaseRate) {
            // Some containers report their time base as the rate; the
            // timestamps tell the real one. A failed scan keeps the rate.
            if (const auto timestamps = runtime.probe_presentation_timestamps_with_timeout(
                    path, kRateCorrectionLimit, kRateCorrectionTimeout)) {
                if (const auto corrected = corrected_frame_rate(*timestamps, video.frame_rate)) {
                    video.frame_rate = *corrected;
                }
            }
        }
        probe.video = std::move(video);
    }
    if (audio_index) probe.audio = audio_record(api, props, *audio_index);
    if (!probe.video && !probe.audio) {
        return std::unexpected(probe_error(path, "MLT found no usable audio or video stream"));
    }
    return probe;
}

std::expected<MediaProbe, MltError> MltRuntime::probe_media_with_priority(const std::filesystem::path& path,
                                                                         RenderPriority priority) const {
    const auto max_wait = priority == RenderPriority::Background
                              ? std::optional<std::chrono::nanoseconds>(kBackgroundMaxWait)
                              : std::nullopt;
    // A probe is never cancelled by its caller and is not a foreground render.
    auto probed = with_decoder_gate_cancellable(priority, max_wait, CancelQuery{}, false,
                                                [&] { return probe_media(*this, path); });
    if (!probed) return std::unexpected(MltError::render_aborted());
    return std::move(*probed);
}

}  // namespace tavik::mlt
