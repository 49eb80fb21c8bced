#include "thumbnails/thumbnail_av_strip.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "utils/libav.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::thumbnail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIoBufferBytes = 1 << 16;
// How long one wait for a slow source lasts before the deadline is looked at again.
constexpr int kPollSliceMs = 50;

using utils::libav::CodecClose;
using utils::libav::FormatClose;
using utils::libav::FrameFree;
using utils::libav::PacketFree;
using utils::libav::ScaleFree;

std::string av_error_text(int code) { return utils::libav::error_text(code); }

// What the I/O callbacks and the interrupt callback share.
struct Source {
    int fd = -1;
    bool regular = false;
    Clock::time_point deadline;
    bool interrupted = false;

    bool past_deadline() {
        if (Clock::now() >= deadline) interrupted = true;
        return interrupted;
    }
};

int read_source(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(opaque);
    for (;;) {
        const ssize_t got = ::read(source->fd, buffer, static_cast<std::size_t>(size));
        if (got > 0) return static_cast<int>(got);
        if (got == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return AVERROR(errno);
        // Nothing to read yet: wait in slices so a stalled source is given
        // up at the deadline instead of holding this thread for ever.
        if (source->past_deadline()) return AVERROR_EXIT;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(source->deadline - Clock::now());
        pollfd ready{source->fd, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, kPollSliceMs)));
    }
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<Source*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st{};
        if (!source->regular || ::fstat(source->fd, &st) != 0) return AVERROR(ENOSYS);
        return st.st_size;
    }
    const off_t at = ::lseek(source->fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

int interrupt_source(void* opaque) { return static_cast<Source*>(opaque)->past_deadline() ? 1 : 0; }

struct IoClose {
    void operator()(AVIOContext* io) const {
        if (io != nullptr) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

int sign_of(std::int32_t fixed) {
    // 16.16 fixed point: a quarter turn has entries of ±1.0 (65536) or 0.
    if (fixed > 32768) return 1;
    if (fixed < -32768) return -1;
    return 0;
}

// The box for one frame: its display size scaled down to fit, then the
// pre-turn size that gives it.
struct Fit {
    std::uint32_t width;
    std::uint32_t height;
};

Fit fit_into(std::uint32_t width, std::uint32_t height, std::uint32_t max_width, std::uint32_t max_height) {
    const double scale = std::min({double(max_width) / width, double(max_height) / height, 1.0});
    const auto side = [&](std::uint32_t v) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(v * scale)));
    };
    return {side(width), side(height)};
}

class StripDecoder {
public:
    StripDecoder(std::string path, Clock::time_point deadline) : path_(std::move(path)) { source_.deadline = deadline; }

    std::expected<void, std::string> open() {
        // Non-blocking: opening a named pipe without a writer must not hang.
        fd_ = utils::UniqueFd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd_) return std::unexpected(fmt::format("open {}: {}", path_, std::strerror(errno)));
        source_.fd = fd_.get();
        struct stat st{};
        source_.regular = ::fstat(source_.fd, &st) == 0 && S_ISREG(st.st_mode);

        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
        if (buffer == nullptr) return std::unexpected(std::string("out of memory"));
        io_.reset(avio_alloc_context(buffer, kIoBufferBytes, 0, &source_, read_source, nullptr, seek_source));
        if (!io_) {
            av_free(buffer);
            return std::unexpected(std::string("out of memory"));
        }
        if (!source_.regular) io_->seekable = 0;

        AVFormatContext* format = avformat_alloc_context();
        if (format == nullptr) return std::unexpected(std::string("out of memory"));
        format->pb = io_.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->interrupt_callback = AVIOInterruptCB{interrupt_source, &source_};
        // On failure avformat_open_input frees the context itself.
        if (const int rc = avformat_open_input(&format, path_.c_str(), nullptr, nullptr); rc < 0) {
            return std::unexpected(failure("open", rc));
        }
        format_.reset(format);
        if (const int rc = avformat_find_stream_info(format_.get(), nullptr); rc < 0) {
            return std::unexpected(failure("read stream info", rc));
        }
        const AVCodec* decoder = nullptr;
        stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream_ < 0 || decoder == nullptr) return std::unexpected(fmt::format("{} has no video stream", path_));
        const AVStream* stream = format_->streams[stream_];
        codec_.reset(avcodec_alloc_context3(decoder));
        if (!codec_) return std::unexpected(std::string("out of memory"));
        if (const int rc = avcodec_parameters_to_context(codec_.get(), stream->codecpar); rc < 0) {
            return std::unexpected(failure("configure the decoder", rc));
        }
        // A thumbnail is one frame: one decoding thread keeps the limits of
        // the thumbnail module meaningful.
        codec_->thread_count = 1;
        if (const int rc = avcodec_open2(codec_.get(), decoder, nullptr); rc < 0) {
            return std::unexpected(failure("open the decoder", rc));
        }
        std::size_t size = 0;
        if (const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            matrix != nullptr && size >= 9 * sizeof(std::int32_t)) {
            std::array<std::int32_t, 9> values{};
            std::memcpy(values.data(), matrix, sizeof values);
            orientation_ = orientation_from_display_matrix(values);
        }
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) return std::unexpected(std::string("out of memory"));
        return {};
    }

    std::expected<StripFrame, std::string> frame_at(double seconds, double tolerance, std::uint32_t max_width,
                                                    std::uint32_t max_height) {
        const AVStream* stream = format_->streams[stream_];
        const double base = av_q2d(stream->time_base);
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const auto ticks = [&](double at) { return static_cast<std::int64_t>(std::llround(at / base)) + start; };
        const std::int64_t target = ticks(seconds);
        const std::int64_t earliest = ticks(std::max(0.0, seconds - tolerance));
        const std::int64_t latest = ticks(seconds + tolerance);
        if (needs_seek(target)) {
            // The keyframe before the time: when it lies inside the
            // tolerance it is the answer, else decoding runs on from it.
            // A source that cannot seek is decoded from where it stands.
            if (av_seek_frame(format_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) >= 0) {
                avcodec_flush_buffers(codec_.get());
                drained_ = false;
                last_pts_ = AV_NOPTS_VALUE;
            }
        }
        const auto no_frame = [&](std::string_view why) {
            return fmt::format("no frame within {}s of {:.3f}s in {}{}", tolerance, seconds, path_, why);
        };
        // The first frame inside the tolerance wins: pictures before it are
        // only decoded as far as later ones need them.
        for (;;) {
            int rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == 0) {
                const std::int64_t pts = frame_->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE) last_pts_ = pts;
                const double at = pts == AV_NOPTS_VALUE ? seconds : double(pts - start) * base;
                if (pts != AV_NOPTS_VALUE && pts < earliest) {
                    av_frame_unref(frame_.get());
                    continue;
                }
                if (pts != AV_NOPTS_VALUE && pts > latest) {
                    av_frame_unref(frame_.get());
                    return std::unexpected(no_frame(fmt::format(" (next at {:.3f}s)", at)));
                }
                auto converted = convert(*frame_, max_width, max_height, seconds);
                av_frame_unref(frame_.get());
                if (converted) converted->seconds = at;
                return converted;
            }
            // A drained decoder has nothing more to give, whatever it answers.
            if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && drained_)) {
                drained_ = true;
                return std::unexpected(no_frame(": end of stream"));
            }
            if (rc != AVERROR(EAGAIN)) return std::unexpected(failure_at("decode", seconds, rc));
            rc = av_read_frame(format_.get(), packet_.get());
            if (rc == AVERROR_EOF) {
                drained_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                continue;
            }
            if (rc < 0) return std::unexpected(failure_at("read", seconds, rc));
            if (packet_->stream_index == stream_) {
                // Pictures that nothing refers to and that come before the
                // tolerance need not be decoded at all.
                const bool early = packet_->pts != AV_NOPTS_VALUE && packet_->pts < earliest;
                codec_->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                rc = avcodec_send_packet(codec_.get(), packet_.get());
            }
            av_packet_unref(packet_.get());
            if (rc < 0 && rc != AVERROR(EAGAIN)) return std::unexpected(failure_at("decode", seconds, rc));
        }
    }

private:
    // Decoding on is cheaper than seeking when the keyframe before the time
    // was already passed: the strip's times come in order, often several
    // to one group of pictures.
    bool needs_seek(std::int64_t target) const {
        if (drained_ || last_pts_ == AV_NOPTS_VALUE || target <= last_pts_) return true;
        AVStream* stream = format_->streams[stream_];
        const int entry = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
        if (entry < 0) return true;
        const AVIndexEntry* keyframe = avformat_index_get_entry(stream, entry);
        return keyframe == nullptr || keyframe->timestamp > last_pts_;
    }

    std::string failure(std::string_view step, int rc) const {
        if (source_.interrupted) return fmt::format("{} {}: interrupted at the decode deadline", step, path_);
        return fmt::format("{} {}: {}", step, path_, av_error_text(rc));
    }
    std::string failure_at(std::string_view step, double seconds, int rc) const {
        if (source_.interrupted) return fmt::format("{} at {:.3f}s in {}: interrupted at the decode deadline", step, seconds, path_);
        return fmt::format("{} at {:.3f}s in {}: {}", step, seconds, path_, av_error_text(rc));
    }

    std::expected<StripFrame, std::string> convert(const AVFrame& frame, std::uint32_t max_width,
                                                   std::uint32_t max_height, double seconds) const {
        const auto width = static_cast<std::uint32_t>(frame.width);
        const auto height = static_cast<std::uint32_t>(frame.height);
        if (width == 0 || height == 0) return std::unexpected(fmt::format("empty frame at {:.3f}s in {}", seconds, path_));
        const bool swap = orientation_.swaps_axes();
        Fit shown = fit_into(swap ? height : width, swap ? width : height, max_width, max_height);
        if (swap) std::swap(shown.width, shown.height);
        std::unique_ptr<SwsContext, ScaleFree> scale(
            sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                           static_cast<int>(shown.width), static_cast<int>(shown.height), AV_PIX_FMT_BGRA,
                           // Chroma at full width: the default path tints flat colour when scaling.
                           SWS_AREA | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
                           nullptr, nullptr, nullptr));
        if (!scale) return std::unexpected(fmt::format("cannot convert the frame at {:.3f}s in {}", seconds, path_));
        StripFrame out;
        out.width = shown.width;
        out.height = shown.height;
        out.bgra.resize(std::size_t(shown.width) * shown.height * 4);
        std::uint8_t* planes[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(shown.width * 4), 0, 0, 0};
        sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
        if (orientation_ == Orientation{}) return out;
        return orient_frame(out, orientation_);
    }

    std::string path_;
    Source source_;
    utils::UniqueFd fd_;
    std::unique_ptr<AVIOContext, IoClose> io_;
    std::unique_ptr<AVFormatContext, FormatClose> format_;
    std::unique_ptr<AVCodecContext, CodecClose> codec_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    int stream_ = -1;
    // The last picture the decoder gave, in stream ticks; none after a seek.
    std::int64_t last_pts_ = AV_NOPTS_VALUE;
    // The decoder was sent the end of the stream.
    bool drained_ = false;
    Orientation orientation_;
};

}  // namespace

Orientation orientation_from_display_matrix(std::span<const std::int32_t, 9> matrix) {
    const Orientation turned{sign_of(matrix[0]), sign_of(matrix[1]), sign_of(matrix[3]), sign_of(matrix[4])};
    // Each display axis comes from exactly one decoded axis, and not the same one.
    const bool x_from_one = (turned.a != 0) != (turned.c != 0);
    const bool y_from_one = (turned.b != 0) != (turned.d != 0);
    const bool distinct = (turned.a != 0) == (turned.d != 0);
    if (!x_from_one || !y_from_one || !distinct) return Orientation{};
    return turned;
}

StripFrame orient_frame(const StripFrame& frame, const Orientation& o) {
    const std::uint32_t w = frame.width;
    const std::uint32_t h = frame.height;
    StripFrame out;
    out.width = o.swaps_axes() ? h : w;
    out.height = o.swaps_axes() ? w : h;
    out.bgra.resize(frame.bgra.size());
    // One display coordinate from one decoded coordinate, mirrored when its sign is negative.
    const auto axis = [](int sign, std::uint32_t v, std::uint32_t extent) { return sign > 0 ? v : extent - 1 - v; };
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t dx = o.a != 0 ? axis(o.a, x, w) : axis(o.c, y, h);
            const std::uint32_t dy = o.d != 0 ? axis(o.d, y, h) : axis(o.b, x, w);
            std::memcpy(&out.bgra[(std::size_t(dy) * out.width + dx) * 4], &frame.bgra[(std::size_t(y) * w + x) * 4], 4);
        }
    }
    return out;
}

std::expected<std::vector<StripFrame>, std::string> decode_strip_frames(const std::string& path,
                                                                        std::span<const double> times,
                                                                        std::uint32_t max_width,
                                                                        std::uint32_t max_height, double tolerance,
                                                                        Clock::time_point deadline) {
    max_width = std::max<std::uint32_t>(max_width, 1);
    max_height = std::max<std::uint32_t>(max_height, 1);
    // NaN counts as 0 too.
    const auto at_least_zero = [](double v) { return v > 0.0 ? v : 0.0; };
    tolerance = at_least_zero(tolerance);
    StripDecoder decoder(path, deadline);
    if (auto opened = decoder.open(); !opened) return std::unexpected(std::move(opened.error()));
    std::vector<StripFrame> frames;
    frames.reserve(times.size());
    for (const double t : times) {
        auto frame = decoder.frame_at(at_least_zero(t), tolerance, max_width, max_height);
        if (!frame) return std::unexpected(std::move(frame.error()));
        frames.push_back(std::move(*frame));
    }
    return frames;
}

}  // namespace tavik::commands::thumbnail
