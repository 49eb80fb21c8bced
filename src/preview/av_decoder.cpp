// The exact-frame decoder on FFmpeg. Each open file keeps its demuxer,
// decoder and a filter graph that turns decoded frames upright (the stream's
// display matrix, the way the ffmpeg tool applies it), tone-maps PQ and HLG
// to the display range and converts to BGRA with the bicubic scaler.

#include "preview/av_decoder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "utils/libav.hpp"
#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::preview::av_decoder";

MetalPreviewError failure(std::string_view step, int code) {
    return MetalPreviewError::metal_layer("frame decode failed: " + std::string(step) + ": " + utils::libav::error_text(code));
}

using utils::libav::CodecClose;
using utils::libav::FormatClose;
using utils::libav::FrameFree;
using utils::libav::PacketFree;
struct GraphFree {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::llround(v)); }

// The filters that turn a frame upright, as the ffmpeg tool inserts them.
std::string rotation_filters(const std::int32_t* matrix) {
    if (matrix == nullptr) return {};
    double theta = -std::round(av_display_rotation_get(matrix));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::fabs(theta - 90) < 1.0) return matrix[3] > 0 ? "transpose=cclock_flip" : "transpose=clock";
    if (std::fabs(theta - 180) < 1.0) {
        std::string chain;
        if (matrix[0] < 0) chain = "hflip";
        if (matrix[4] < 0) chain += chain.empty() ? "vflip" : ",vflip";
        return chain;
    }
    if (std::fabs(theta - 270) < 1.0) return matrix[3] < 0 ? "transpose=clock_flip" : "transpose=cclock";
    if (std::fabs(theta) > 1.0) return "rotate=" + std::to_string(theta * M_PI / 180);
    if (matrix[4] < 0) return "vflip";
    return {};
}

bool is_hdr_transfer(AVColorTransferCharacteristic trc) {
    return trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67;
}

std::string_view primaries_for(DisplayColorSpace space) {
    return space == DisplayColorSpace::DisplayP3 ? "smpte432" : "bt709";
}
std::string_view transfer_for(DisplayColorSpace space) {
    return space == DisplayColorSpace::Srgb || space == DisplayColorSpace::DisplayP3 ? "iec61966-2-1" : "bt709";
}

}  // namespace

bool accepts_frame_time(double requested, double actual, double tolerance) {
    if (!std::isfinite(tolerance) || tolerance <= 0 || !std::isfinite(actual)) return false;
    const double behind = requested - actual;
    return behind >= -0.00001 && behind < tolerance;
}

void premultiply_bgra(std::span<std::uint8_t> pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        if (a == 255) continue;
        for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 127) / 255);
    }
}

// ---- the shared frame cache ----

std::shared_ptr<AvFrameCache> new_shared_frame_cache() { return std::make_shared<AvFrameCache>(); }

std::optional<DecodedFrame> AvFrameCache::find(const FrameCacheKey& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, frame] : entries_) {
        if (k == key) return frame;
    }
    return std::nullopt;
}

void AvFrameCache::store(const FrameCacheKey& key, const DecodedFrame& frame) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) {
        if (!(entry.first == key)) return false;
        bytes_ -= entry.second.pixels.size();
        return true;
    });
    while (!entries_.empty() && (entries_.size() > kMaxEntries - 1 || bytes_ >= kMaxBytes)) {
        // Far-first: the frames around the scrub position stay.
        auto farthest = entries_.begin();
        std::uint64_t distance = 0;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const std::uint64_t d = it->first.index > key.index ? std::uint64_t(it->first.index - key.index)
                                                                : std::uint64_t(key.index - it->first.index);
            if (d > distance || it == entries_.begin()) {
                distance = d;
                farthest = it;
            }
        }
        bytes_ -= farthest->second.pixels.size();
        entries_.erase(farthest);
    }
    entries_.emplace_back(key, frame);
    bytes_ += frame.pixels.size();
}

void AvFrameCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

std::size_t AvFrameCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t AvFrameCache::pixel_bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

// ---- one open file ----

class FileFrameSource {
public:
    static std::expected<std::unique_ptr<FileFrameSource>, MetalPreviewError> open(const std::string& path) {
        // A pipe or a device would hold the decoder (and its callers) until
        // someone writes to it: only files are read.
        std::error_code status;
        if (!std::filesystem::is_regular_file(path, status)) {
            return std::unexpected(failure("open " + path, AVERROR(status ? ENOENT : EINVAL)));
        }
        auto source = std::unique_ptr<FileFrameSource>(new FileFrameSource());
        AVFormatContext* format = nullptr;
        if (const int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr); rc < 0) {
            return std::unexpected(failure("open " + path, rc));
        }
        source->format_.reset(format);
        if (const int rc = avformat_find_stream_info(format, nullptr); rc < 0) {
            return std::unexpected(failure("probe " + path, rc));
        }
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index < 0) return std::unexpected(failure("no video stream in " + path, index));
        source->stream_ = format->streams[index];
        source->codec_.reset(avcodec_alloc_context3(codec));
        if (!source->codec_) return std::unexpected(failure("decoder", AVERROR(ENOMEM)));
        if (const int rc = avcodec_parameters_to_context(source->codec_.get(), source->stream_->codecpar); rc < 0) {
            return std::unexpected(failure("decoder parameters", rc));
        }
        source->codec_->pkt_timebase = source->stream_->time_base;
        // As many decoding threads as the machine has: a seek decodes up to a
        // group of pictures before the asked frame.
        source->codec_->thread_count = 0;
        if (const int rc = avcodec_open2(source->codec_.get(), codec, nullptr); rc < 0) {
            return std::unexpected(failure("open decoder", rc));
        }
        source->packet_.reset(av_packet_alloc());
        source->frame_.reset(av_frame_alloc());
        if (!source->packet_ || !source->frame_) return std::unexpected(failure("frame", AVERROR(ENOMEM)));
        return source;
    }

    // The frame whose display interval holds `secs` (the first frame for a
    // time before it, the last one for a time after it), converted.
    std::expected<DecodedFrame, MetalPreviewError> frame_at(double secs, DisplayColorSpace space) {
        const AVRational tb = stream_->time_base;
        const auto target = static_cast<std::int64_t>(std::floor(secs * tb.den / tb.num + 1e-6));
        const std::int64_t second = std::max<std::int64_t>(av_rescale_q(1, AVRational{1, 1}, tb), 1);
        std::expected<Decoded, MetalPreviewError> found;
        // Scrubbing forward by a little decodes on from where the last ask
        // stopped instead of going back to a key frame.
        if (shown_ && !at_end_ && shown_->best_effort_timestamp != AV_NOPTS_VALUE &&
            target >= shown_->best_effort_timestamp && target - shown_->best_effort_timestamp <= second) {
            found = decode_through(target, std::move(shown_));
        } else {
            found = seek_and_decode(target, second);
        }
        if (!found) return std::unexpected(found.error());
        FramePtr candidate = std::move(found->frame);
        if (!candidate) return std::unexpected(MetalPreviewError::metal_layer("frame decode failed: no frame"));
        auto converted = convert(candidate.get(), space);
        if (!converted) return converted;
        const std::int64_t pts = candidate->best_effort_timestamp;
        converted->actual_secs =
            pts == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN() : double(pts) * av_q2d(tb);
        shown_ = std::move(candidate);
        return converted;
    }

private:
    FileFrameSource() = default;

    struct Decoded {
        FramePtr frame;                           // the last frame at or before the target; null: none
        std::int64_t first_pts = AV_NOPTS_VALUE;  // of the first frame this decode produced
    };

    static bool holds(const AVFrame& frame, std::int64_t target) {
        const std::int64_t pts = frame.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE || pts > target) return false;
        return pts == target || (frame.pkt_duration > 0 && target - pts < frame.pkt_duration);
    }

    // Decodes on from `candidate` (null right after a seek) to the frame
    // whose display interval holds `target`, or else the last frame at or
    // before it; a later frame read on the way waits in ahead_. With no
    // frame at or before `target`, the first later one answers.
    std::expected<Decoded, MetalPreviewError> decode_through(std::int64_t target, FramePtr candidate) {
        Decoded found{std::move(candidate)};
        if (found.frame && holds(*found.frame, target)) return found;
        bool first = true;
        while (true) {
            FramePtr next = std::move(ahead_);
            if (!next) {
                auto decoded = next_frame();
                if (!decoded) return std::unexpected(decoded.error());
                next = std::move(*decoded);
            }
            if (!next) break;  // the end of the stream
            const std::int64_t pts = next->best_effort_timestamp;
            if (std::exchange(first, false)) found.first_pts = pts;
            const bool later = pts != AV_NOPTS_VALUE && pts > target;
            if (later && found.frame) {
                ahead_ = std::move(next);
                break;
            }
            found.frame = std::move(next);
            if (later) break;  // the request is before the first frame
            // A frame whose display interval holds the target is the answer
            // as it stands: waiting for the next one would have a threaded
            // decoder take in a whole pipeline of later pictures first.
            if (holds(*found.frame, target)) break;
        }
        return found;
    }

    // A demuxer without an index (an MPEG transport stream) seeks by
    // decoding timestamp to any packet, not to a key frame: the decoder then
    // drops everything up to the next key frame, which may lie past the
    // target or past the last packet. Such a seek starts again earlier, one
    // second back and then twice as far each time, last from one second
    // before the stream's start (decoding timestamps lead the presentation
    // times there, so a seek to the start time itself can skip the first
    // key frame).
    std::expected<Decoded, MetalPreviewError> seek_and_decode(std::int64_t target, std::int64_t second) {
        constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
        const std::int64_t start = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
        const std::int64_t earliest = start < kLowest + second ? kLowest : start - second;
        std::int64_t at = target;
        std::int64_t back = second;
        while (true) {
            if (auto sought = seek(at); !sought) return std::unexpected(sought.error());
            auto found = decode_through(target, nullptr);
            if (!found) return found;
            const bool overshot =
                !found->frame || (found->first_pts != AV_NOPTS_VALUE && found->first_pts > target);
            if (!overshot || at <= earliest) return found;
            // Here earliest < at <= target; the distance is taken unsigned
            // so that it cannot overflow.
            const std::uint64_t span = static_cast<std::uint64_t>(target) - static_cast<std::uint64_t>(earliest);
            at = span <= static_cast<std::uint64_t>(back) ? earliest : target - back;
            back = back > std::numeric_limits<std::int64_t>::max() / 2 ? std::numeric_limits<std::int64_t>::max()
                                                                       : back * 2;
        }
    }

    // Positions the demuxer at or before `at` and empties the decoder.
    std::expected<void, MetalPreviewError> seek(std::int64_t at) {
        shown_.reset();
        ahead_.reset();
        at_end_ = false;
        if (const int rc =
                avformat_seek_file(format_.get(), stream_->index, std::numeric_limits<std::int64_t>::min(), at, at, 0);
            rc < 0) {
            // A stream that cannot seek is read from its start.
            if (const int again = av_seek_frame(format_.get(), stream_->index, 0, AVSEEK_FLAG_BACKWARD); again < 0) {
                return std::unexpected(failure("seek", rc));
            }
        }
        avcodec_flush_buffers(codec_.get());
        return {};
    }

    // The next decoded frame in presentation order; null at the end.
    std::expected<FramePtr, MetalPreviewError> next_frame() {
        while (true) {
            const int rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == 0) {
                FramePtr out(av_frame_clone(frame_.get()));
                av_frame_unref(frame_.get());
                if (!out) return std::unexpected(failure("frame", AVERROR(ENOMEM)));
                return out;
            }
            if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && at_end_)) {
                at_end_ = true;
                return FramePtr{};
            }
            if (rc != AVERROR(EAGAIN)) return std::unexpected(failure("decode", rc));
            if (const int read = read_packet(); read == AVERROR_EOF) {
                at_end_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
            } else if (read < 0) {
                return std::unexpected(failure("read", read));
            }
        }
    }

    // Sends the next packet of the video stream; AVERROR_EOF at the end.
    int read_packet() {
        while (true) {
            const int rc = av_read_frame(format_.get(), packet_.get());
            if (rc < 0) return rc;
            if (packet_->stream_index != stream_->index) {
                av_packet_unref(packet_.get());
                continue;
            }
            const int sent = avcodec_send_packet(codec_.get(), packet_.get());
            av_packet_unref(packet_.get());
            // A damaged packet is skipped, as players do.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return sent;
            return 0;
        }
    }

    std::expected<DecodedFrame, MetalPreviewError> convert(AVFrame* frame, DisplayColorSpace space) {
        if (frame->width <= 0 || frame->height <= 0) {
            return std::unexpected(MetalPreviewError::metal_layer("image has zero dimensions"));
        }
        if (auto built = ensure_graph(frame, space); !built) return std::unexpected(built.error());
        if (const int rc = av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF); rc < 0) {
            return std::unexpected(failure("filter input", rc));
        }
        FramePtr out(av_frame_alloc());
        if (!out) return std::unexpected(failure("frame", AVERROR(ENOMEM)));
        if (const int rc = av_buffersink_get_frame(sink_, out.get()); rc < 0) {
            return std::unexpected(failure("filter output", rc));
        }
        const auto width = static_cast<std::uint64_t>(out->width);
        const auto height = static_cast<std::uint64_t>(out->height);
        if (width == 0 || height == 0) return std::unexpected(MetalPreviewError::metal_layer("image has zero dimensions"));
        if (width > std::numeric_limits<std::uint64_t>::max() / 4) {
            return std::unexpected(MetalPreviewError::metal_layer("row stride overflow"));
        }
        const std::uint64_t stride = width * 4;
        if (height > std::numeric_limits<std::size_t>::max() / stride) {
            return std::unexpected(MetalPreviewError::metal_layer("buffer size overflow"));
        }
        DecodedFrame decoded;
        decoded.width = static_cast<std::uint32_t>(width);
        decoded.height = static_cast<std::uint32_t>(height);
        decoded.pixels.resize(stride * height);
        for (std::uint64_t y = 0; y < height; ++y) {
            std::copy_n(out->data[0] + y * out->linesize[0], stride, decoded.pixels.data() + y * stride);
        }
        premultiply_bgra(decoded.pixels);
        return decoded;
    }

    std::expected<void, MetalPreviewError> ensure_graph(const AVFrame* frame, DisplayColorSpace space) {
        const GraphShape shape{frame->width, frame->height, frame->format, frame->color_trc, space};
        if (graph_ && shape == shape_) return {};
        graph_.reset(avfilter_graph_alloc());
        if (!graph_) return std::unexpected(failure("filter graph", AVERROR(ENOMEM)));
        // The scaler the ffmpeg tool uses by default.
        av_opt_set(graph_.get(), "scale_sws_opts", "flags=bicubic", 0);
        const AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{0, 1};
        const std::string args = "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
                                 ":pix_fmt=" + std::to_string(frame->format) + ":time_base=" +
                                 std::to_string(stream_->time_base.num) + "/" + std::to_string(stream_->time_base.den) +
                                 ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
        std::string chain = rotation_filters(reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
        const auto append = [&chain](const std::string& filter) { chain += (chain.empty() ? "" : ",") + filter; };
        if (is_hdr_transfer(frame->color_trc)) {
            append("zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=" + std::string(primaries_for(space)) +
                   ",tonemap=tonemap=hable:desat=0,zscale=t=" + std::string(transfer_for(space)) +
                   ":m=bt709:r=tv,format=yuv444p");
        } else if (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height > 576) {
            // An untagged picture taller than standard definition is HD, as
            // MLT reads it for the settled frame; the scaler alone would take
            // BT.601 and the colours would shift when a scrub settles.
            append("scale=in_color_matrix=bt709");
        }
        append("format=bgra");
        AVFilterContext* source = nullptr;
        AVFilterContext* sink = nullptr;
        if (const int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                                        nullptr, graph_.get());
            rc < 0) {
            graph_.reset();
            return std::unexpected(failure("filter input", rc));
        }
        if (const int rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                                        nullptr, graph_.get());
            rc < 0) {
            graph_.reset();
            return std::unexpected(failure("filter output", rc));
        }
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        int rc = avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (rc >= 0) rc = avfilter_graph_config(graph_.get(), nullptr);
        if (rc < 0) {
            graph_.reset();
            return std::unexpected(failure("filter graph " + chain, rc));
        }
        source_ = source;
        sink_ = sink;
        shape_ = shape;
        return {};
    }

    struct GraphShape {
        int width = 0, height = 0, format = -1;
        AVColorTransferCharacteristic trc = AVCOL_TRC_UNSPECIFIED;
        DisplayColorSpace space = DisplayColorSpace::Rec709;
        friend bool operator==(const GraphShape&, const GraphShape&) = default;
    };

    std::unique_ptr<AVFormatContext, FormatClose> format_;
    std::unique_ptr<AVCodecContext, CodecClose> codec_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    FramePtr frame_;
    AVStream* stream_ = nullptr;
    // Where the last ask left the decoder: the frame it answered, the next
    // frame already decoded, and whether the stream ran out.
    FramePtr shown_;
    FramePtr ahead_;
    bool at_end_ = false;
    std::unique_ptr<AVFilterGraph, GraphFree> graph_;
    AVFilterContext* source_ = nullptr;  // owned by graph_
    AVFilterContext* sink_ = nullptr;    // owned by graph_
    GraphShape shape_;
};

// ---- the decoder ----

AvDecoder::AvDecoder(std::shared_ptr<AvFrameCache> cache, bool exact) : cache_(std::move(cache)), exact_(exact) {}

AvDecoder::~AvDecoder() = default;

std::expected<FileFrameSource*, MetalPreviewError> AvDecoder::generator_for(const std::string& path) {
    if (auto it = generators_.find(path); it != generators_.end()) {
        it->second.last_used = use_counter_;
        return it->second.source.get();
    }
    if (generators_.size() >= max_generators_ && !generators_.empty()) {
        auto oldest = std::min_element(generators_.begin(), generators_.end(), [](const auto& a, const auto& b) {
            return a.second.last_used < b.second.last_used;
        });
        generators_.erase(oldest);
    }
    auto opened = FileFrameSource::open(path);
    if (!opened) return std::unexpected(opened.error());
    auto& slot = generators_[path];
    slot = SourceGenerator{std::move(*opened), use_counter_};
    return slot.source.get();
}

std::expected<DecodedFrame, MetalPreviewError> AvDecoder::decode_frame_inner(const std::string& path, double secs,
                                                                             double tolerance) {
    const std::int64_t index = round_half_away(secs * fps_);
    if (auto hit = cache_->find({path, index, display_space_})) {
        if (!exact_ || accepts_frame_time(secs, hit->actual_secs, tolerance)) return std::move(*hit);
    }
    const auto started = std::chrono::steady_clock::now();
    ++use_counter_;
    auto source = generator_for(path);
    if (!source) return std::unexpected(source.error());
    auto frame = (*source)->frame_at(secs, display_space_);
    if (!frame) return frame;
    const double decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    log::trace(kLogTarget, "av_decoder decode",
               {{"decode_ms", std::to_string(decode_ms)},
                {"width", std::to_string(frame->width)},
                {"height", std::to_string(frame->height)},
                {"requested_secs", std::to_string(secs)},
                {"actual_secs", std::to_string(frame->actual_secs)}});

    // Under its own index, and under the requested one when it answers
    // that request too, so a request that decodes to a neighbour hits next time.
    const std::int64_t actual_index =
        std::isfinite(frame->actual_secs) ? round_half_away(frame->actual_secs * fps_) : index;
    cache_->store({path, actual_index, display_space_}, *frame);
    if (actual_index != index && accepts_frame_time(secs, frame->actual_secs, tolerance)) {
        cache_->store({path, index, display_space_}, *frame);
    }
    return frame;
}

void AvDecoder::invalidate() {
    cache_->clear();
    generators_.clear();
}

}  // namespace tavik::preview
