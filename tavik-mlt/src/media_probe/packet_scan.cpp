#include "tavik-mlt/src/media_probe/packet_scan.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <memory>

#include "tavik-mlt/src/media_probe/format_context.hpp"

namespace tavik::mlt::media_probe {

namespace {

struct Deadline {
    std::chrono::steady_clock::time_point at;
    bool passed() const { return std::chrono::steady_clock::now() >= at; }
};

int interrupt_at_deadline(void* raw) { return static_cast<const Deadline*>(raw)->passed() ? 1 : 0; }

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

std::variant<std::vector<std::uint32_t>, std::string> scan_presentation_times(
    const std::string& path, int stream_index, std::uint64_t limit,
    std::chrono::steady_clock::time_point deadline) {
    Deadline until{deadline};
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return std::string("out of memory");
    raw->interrupt_callback.callback = &interrupt_at_deadline;
    raw->interrupt_callback.opaque = &until;
    // avformat_open_input frees the context on failure.
    if (const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); opened < 0) {
        if (until.passed()) return std::string(kScanTimedOut);
        return "cannot open the file: " + av_error_text(opened);
    }
    std::unique_ptr<AVFormatContext, InputCloser> input(raw);
    if (stream_index < 0 || static_cast<unsigned>(stream_index) >= input->nb_streams) {
        return std::string("the video stream is not in the file");
    }
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        input->streams[index]->discard = static_cast<int>(index) == stream_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVStream* stream = input->streams[stream_index];
    const std::int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return std::string("out of memory");
    std::vector<std::uint32_t> times;
    for (;;) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) {
            if (until.passed()) return std::string(kScanTimedOut);
            return "reading packets failed: " + av_error_text(read);
        }
        if (packet->stream_index == stream_index) {
            const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (stamp != AV_NOPTS_VALUE && stamp >= origin) {
                const std::int64_t ms = av_rescale_q(stamp - origin, stream->time_base, AVRational{1, 1000});
                if (ms >= 0 && ms <= UINT32_MAX) {
                    times.push_back(static_cast<std::uint32_t>(ms));
                    if (times.size() > limit) {
                        av_packet_unref(packet.get());
                        break;
                    }
                }
            }
        }
        av_packet_unref(packet.get());
        if (until.passed()) return std::string(kScanTimedOut);
    }
    return times;
}

}  // namespace tavik::mlt::media_probe
