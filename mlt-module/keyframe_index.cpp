// The keyframe times of a file's video, in decode order and relative to the
// first timestamped video packet: the application's index for draft
// scrubbing.
#include "media_probe_input.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

int32_t scan_keyframes(AVFormatContext* input, const tavik::module::InputDeadline& deadline, uint32_t* times,
                       int32_t capacity) {
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        return -2;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (static_cast<int>(i) != stream) {
            input->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return -2;
    }
    const AVRational time_base = input->streams[stream]->time_base;
    int64_t base = AV_NOPTS_VALUE;
    int32_t count = 0;
    // A deadline that aborts a read ends the scan like the end of input and
    // keeps the count so far; one seen between packets reports -3.
    while (av_read_frame(input, packet) >= 0) {
        const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == stream && time != AV_NOPTS_VALUE) {
            if (base == AV_NOPTS_VALUE) {
                base = time;
            }
            if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && time >= base) {
                const int64_t ms = av_rescale_q(time - base, time_base, AVRational{1, 1000});
                if (ms >= 0 && ms < (int64_t{1} << 32) && count < INT32_MAX) {
                    if (count < capacity) {
                        times[count] = static_cast<uint32_t>(ms);
                    }
                    ++count;
                }
            }
        }
        av_packet_unref(packet);
        if (deadline.timed_out != 0) {
            av_packet_free(&packet);
            return -3;
        }
    }
    av_packet_free(&packet);
    return count;
}

} // namespace

extern "C" {

int32_t tavik_probe_keyframes_ms(const char* path, int32_t timeout_ms, uint32_t* times, int32_t capacity) {
    if (path == nullptr || path[0] == '\0' || timeout_ms < 1 || timeout_ms > 600000 || capacity < 0 ||
        (times == nullptr && capacity != 0)) {
        return -4;
    }
    tavik::module::InputDeadline deadline;
    tavik::module::start_deadline(deadline, timeout_ms);
    AVFormatContext* input = nullptr;
    const int32_t opened = tavik::module::open_probe_input(path, deadline, &input);
    if (opened != 0) {
        return opened;
    }
    const int32_t count = scan_keyframes(input, deadline, times, capacity);
    avformat_close_input(&input);
    return count;
}

} // extern "C"
