#include "tavik-mlt/src/timeline/direct_bgra.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tavik-mlt/src/timeline/owned_compositor.hpp"
#include "tavik-mlt/src/timeline/planar_bgra.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tavik::mlt::timeline::direct_bgra {

namespace {

constexpr std::uint32_t kSequenceMatrix709 = 709;
// libswscale's threads stop paying off well before a desktop's core count.
constexpr unsigned kMaxScalerThreads = 8;

bool untouched_placement(const std::optional<VideoTransformSpec>& transform,
                         const SequenceProfile& profile) {
    if (!transform) return true;
    const VideoTransformSpec& t = *transform;
    return t.source_width == profile.width && t.source_height == profile.height &&
           t.blend_mode == 0 && t.mask_frames.empty() && t.points.empty() &&
           transform_values_are_identity(t);
}

bool untouched_media(const ClipSpec& clip, const SequenceProfile& profile) {
    return clip.source.is<clip_source::MediaFile>() && !clip.input_color && !clip.crop &&
           untouched_placement(clip.transform, profile) && clip.video_filters.empty() &&
           !clip.color_mask && clip.opacity == 1.0 && !clip.opacity_curve &&
           clip.playback_rate == 1.0 && !clip.speed_curve && clip.source_frame_offset == 0.0;
}

void keep_borrowed(void*, std::uint8_t*) {}

// A borrowed buffer as libswscale wants it: without a reference its threaded
// entry point converts into a copy of its own.
AVBufferRef* borrowed_buffer(std::uint8_t* data, std::size_t size) {
    return av_buffer_create(data, size, keep_borrowed, nullptr, 0);
}

}  // namespace

// One libswscale context for the last size and range; a render holds the
// lock for its conversion, so renders of one graph never share it at once.
struct Plan::Scaler {
    std::mutex lock;
    SwsContext* context = nullptr;
    int width = 0;
    int height = 0;
    bool full_range = false;

    ~Scaler() { sws_freeContext(context); }

    bool ready(int w, int h, bool full) {
        if (context != nullptr && width == w && height == h && full_range == full) return true;
        sws_freeContext(std::exchange(context, nullptr));
        SwsContext* made = sws_alloc_context();
        if (made == nullptr) return false;
        const unsigned threads =
            std::clamp(std::thread::hardware_concurrency(), 1U, kMaxScalerThreads);
        // Point sampling, accurate rounding and full chroma interpolation is
        // the combination that reproduces MLT's own YUV to RGBA bytes.
        const bool configured =
            av_opt_set_int(made, "srcw", w, 0) >= 0 && av_opt_set_int(made, "srch", h, 0) >= 0 &&
            av_opt_set_int(made, "src_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
            av_opt_set_int(made, "dstw", w, 0) >= 0 && av_opt_set_int(made, "dsth", h, 0) >= 0 &&
            av_opt_set_int(made, "dst_format", AV_PIX_FMT_BGRA, 0) >= 0 &&
            av_opt_set_int(made, "sws_flags", SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0) >= 0 &&
            av_opt_set_int(made, "threads", threads, 0) >= 0 &&
            sws_init_context(made, nullptr, nullptr) >= 0;
        if (!configured) {
            sws_freeContext(made);
            return false;
        }
        int* inverse = nullptr;
        int* table = nullptr;
        int source_range = 0;
        int destination_range = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        sws_getColorspaceDetails(made, &inverse, &source_range, &table, &destination_range,
                                 &brightness, &contrast, &saturation);
        // The output table is unused for RGB; MLT passes the 601 one.
        if (sws_setColorspaceDetails(made, sws_getCoefficients(SWS_CS_ITU709), full ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_ITU601), destination_range, 0,
                                     1 << 16, 1 << 16) < 0) {
            sws_freeContext(made);
            return false;
        }
        context = made;
        width = w;
        height = h;
        full_range = full;
        return true;
    }
};

Plan::Plan(std::size_t playlist, std::vector<std::pair<std::uint32_t, std::uint32_t>> covered)
    : playlist_(playlist), covered_(std::move(covered)), scaler_(std::make_unique<Scaler>()) {}

Plan::~Plan() = default;

bool Plan::covers(std::uint32_t frame) const {
    return std::ranges::any_of(covered_, [frame](const auto& range) {
        return frame >= range.first && frame < range.second;
    });
}

namespace {

std::unexpected<MltError> invalid_frame(const char* reason) {
    return std::unexpected(MltError(mlt_error_kind::InvalidVideoFrame{reason}));
}

bool even_size(int width, int height) {
    return width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0;
}

}  // namespace

std::expected<void, MltError> Plan::convert(const std::uint8_t* yuv420p, int width, int height,
                                            bool full_range, std::vector<std::uint8_t>& destination) {
    if (!planar_bgra::available()) return convert_with_scaler(yuv420p, width, height, full_range, destination);
    if (!even_size(width, height)) return invalid_frame("planar frame dimensions must be even");
    destination.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    planar_bgra::convert(planar_bgra::rec709(full_range), yuv420p, width, height, destination.data());
    return {};
}

std::expected<void, MltError> Plan::convert_with_scaler(const std::uint8_t* yuv420p, int width, int height,
                                                        bool full_range, std::vector<std::uint8_t>& destination) {
    const auto failed = [](const char* reason) { return invalid_frame(reason); };
    if (!even_size(width, height)) return failed("planar frame dimensions must be even");
    const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t planes = luma + luma / 2;
    destination.resize(luma * 4);

    const std::lock_guard guard(scaler_->lock);
    if (!scaler_->ready(width, height, full_range)) return failed("scaler setup failed");
    AVFrame* in = av_frame_alloc();
    AVFrame* out = av_frame_alloc();
    const auto finish = [&](std::expected<void, MltError> result) {
        av_frame_free(&in);
        av_frame_free(&out);
        return result;
    };
    if (in == nullptr || out == nullptr) return finish(failed("frame allocation failed"));
    auto* source = const_cast<std::uint8_t*>(yuv420p);
    in->width = width;
    in->height = height;
    in->format = AV_PIX_FMT_YUV420P;
    in->data[0] = source;
    in->data[1] = source + luma;
    in->data[2] = source + luma + luma / 4;
    in->linesize[0] = width;
    in->linesize[1] = width / 2;
    in->linesize[2] = width / 2;
    in->buf[0] = borrowed_buffer(source, planes);
    out->width = width;
    out->height = height;
    out->format = AV_PIX_FMT_BGRA;
    out->data[0] = destination.data();
    out->linesize[0] = width * 4;
    out->buf[0] = borrowed_buffer(destination.data(), destination.size());
    if (in->buf[0] == nullptr || out->buf[0] == nullptr) return finish(failed("buffer reference failed"));
    if (sws_scale_frame(scaler_->context, out, in) < 0) return finish(failed("planar conversion failed"));
    return finish({});
}

std::shared_ptr<Plan> plan(const TimelineSpec& spec) {
    const SequenceProfile& profile = spec.profile;
    if (!profile.progressive || profile.output_linear ||
        profile.display_color_space != DisplayColorSpace::Rec709 || profile.colorspace != kSequenceMatrix709 ||
        profile.sample_aspect_num == 0 || profile.sample_aspect_num != profile.sample_aspect_den) {
        return nullptr;
    }
    std::optional<std::size_t> picture;
    for (std::size_t t = 0; t < spec.tracks.size(); ++t) {
        const TrackSpec& track = spec.tracks[t];
        if (track.kind == TrackKind::AudioOnly) continue;
        if (picture || !track.transitions.empty()) return nullptr;
        picture = t;
    }
    if (!picture) return nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covered;
    for (const ClipSpec& clip : spec.tracks[*picture].clips) {
        if (!untouched_media(clip, profile)) return nullptr;
        covered.emplace_back(clip.timeline_start, clip.timeline_start + clip.duration);
    }
    if (covered.empty()) return nullptr;
    // Playlist 0 is the background; track t is playlist t + 1.
    return std::make_shared<Plan>(*picture + 1, std::move(covered));
}

std::optional<bool> source_full_range(const MltApi& api, MltProperties frame, int width,
                                      int height) {
    const auto text = [&](const std::string& name) -> std::string {
        const char* value = api.mlt_properties_get(frame, name.c_str());
        return value == nullptr ? std::string() : std::string(value);
    };
    const auto number = [&](const std::string& name) { return std::atoi(text(name).c_str()); };
    const int streams = number("meta.media.nb_streams");
    int video = -1;
    for (int s = 0; s < streams; ++s) {
        if (text("meta.media." + std::to_string(s) + ".stream.type") != "video") continue;
        if (video >= 0) return std::nullopt;
        video = s;
    }
    if (video < 0) return std::nullopt;
    const std::string codec = "meta.media." + std::to_string(video) + ".codec.";
    const std::string pixels = text(codec + "pix_fmt");
    const std::string rotate = text(codec + "rotate");
    // The producer learns whether its video is interlaced from the first picture it decodes,
    // and MLT deinterlaces an interlaced one for a progressive output in its own way: until the
    // producer has said "progressive", MLT's path draws the frame.
    if (text("meta.media.progressive") != "1") return std::nullopt;
    if ((pixels != "yuv420p" && pixels != "yuvj420p") || (!rotate.empty() && rotate != "0") ||
        number("meta.media.colorspace") != static_cast<int>(kSequenceMatrix709) ||
        number("meta.media.width") != width || number("meta.media.height") != height ||
        number("meta.media.sample_aspect_num") != number("meta.media.sample_aspect_den") ||
        number("meta.media.sample_aspect_num") <= 0) {
        return std::nullopt;
    }
    const std::string range = text("meta.media.color_range");
    if (range == "full") return true;
    if (range == "mpeg") return false;
    return std::nullopt;
}

}  // namespace tavik::mlt::timeline::direct_bgra
