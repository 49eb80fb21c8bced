#pragma once
// The plain libav way to a keyframe picture, the reference of the draft
// decoder's benchmarks: one open input and decoder, seek back to the
// keyframe, decode one frame, scale it bilinearly to BGRA.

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
    bool picture_at(uint32_t time_ms, int width, int height, uint8_t* out) {
        const AVRational time_base = format->streams[stream]->time_base;
        if (av_seek_frame(format, stream, av_rescale_q(time_ms, AVRational{1, 1000}, time_base),
                          AVSEEK_FLAG_BACKWARD) < 0) {
            return false;
        }
        avcodec_flush_buffers(codec);
        while (avcodec_receive_frame(codec, frame) == AVERROR(EAGAIN)) {
            if (av_read_frame(format, packet) < 0) {
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                avcodec_send_packet(codec, packet);
            }
            av_packet_unref(packet);
        }
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        const int strides[4] = {width * 4, 0, 0, 0};
        const bool scaled = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) ==
                            height;
        av_frame_unref(frame);
        return scaled;
    }
    ~PlainDecoder() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};


}  // namespace tavik::bench
