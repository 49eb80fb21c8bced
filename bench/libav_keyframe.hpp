#pragma once
// The plain libav way to a picture, the reference of the draft decoder's
// and the preview seek's benchmarks: one open input and decoder, seek back
// to the keyframe, decode one frame (or on to the frame shown at the asked
// time), scale it bilinearly to BGRA.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace tavik::bench {

struct PlainDecoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    int stream = -1;

    bool open(const char* path) {
        if (avformat_open_input(&format, path, nullptr, nullptr) < 0 || avformat_find_stream_info(format, nullptr) < 0) {
            return false;
        }
        const AVCodec* decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0) {
            return false;
        }
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        return avcodec_open2(codec, decoder, nullptr) == 0;
    }
    // The keyframe at or before `time_ms`.
    bool picture_at(uint32_t time_ms, int width, int height, uint8_t* out) {
        return decode_at(time_ms, false) && scale_to(width, height, out);
    }
    // The frame shown at `time_ms`: from the keyframe before it, decoded
    // forward until the frame whose time has come.
    bool exact_picture_at(uint32_t time_ms, int width, int height, uint8_t* out, int scaler_flags = SWS_BILINEAR) {
        return decode_at(time_ms, true) && scale_to(width, height, out, scaler_flags);
    }

private:
    bool decode_at(uint32_t time_ms, bool exact) {
        const AVRational time_base = format->streams[stream]->time_base;
        const int64_t target = av_rescale_q(time_ms, AVRational{1, 1000}, time_base);
        if (av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        avcodec_flush_buffers(codec);
        bool drained = false;
        for (;;) {
            const int got = avcodec_receive_frame(codec, frame);
            if (got == 0) {
                // The next frame starts after the target: this one is shown.
                const int64_t duration = frame->pkt_duration > 0 ? frame->pkt_duration : 1;
                if (!exact || frame->best_effort_timestamp + duration > target) {
                    return true;
                }
                av_frame_unref(frame);
                continue;
            }
            if (got != AVERROR(EAGAIN) || drained) {
                return false;
            }
            if (av_read_frame(format, packet) < 0) {
                avcodec_send_packet(codec, nullptr);
                drained = true;
                continue;
            }
            if (packet->stream_index == stream) {
                avcodec_send_packet(codec, packet);
            }
            av_packet_unref(packet);
        }
    }
    bool scale_to(int width, int height, uint8_t* out, int scaler_flags = SWS_BILINEAR) {
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      width, height, AV_PIX_FMT_BGRA, scaler_flags, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        const int strides[4] = {width * 4, 0, 0, 0};
        const bool scaled = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) ==
                            height;
        av_frame_unref(frame);
        return scaled;
    }

public:
    ~PlainDecoder() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};


}  // namespace tavik::bench
