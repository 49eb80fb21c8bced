// The draft decoder: keyframe pictures for scrubbing and sequential pictures
// for the playback lane, straight from FFmpeg, fitted as BGRA into the
// caller's rectangle with black bars. Every call runs under a deadline that
// FFmpeg's interrupt callback enforces on blocking input.
#include "draft_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tavik::module {

void start_deadline(InputDeadline& deadline, int32_t timeout_ms) {
    deadline.deadline_us = av_gettime_relative() + static_cast<int64_t>(timeout_ms) * 1000;
    deadline.timed_out = 0;
}

int input_deadline_passed(void* opaque) {
    auto* deadline = static_cast<InputDeadline*>(opaque);
    if (deadline->timed_out != 0) {
        return deadline->timed_out;
    }
    if (av_gettime_relative() >= deadline->deadline_us) {
        deadline->timed_out = 1;
        return 1;
    }
    return 0;
}

} // namespace tavik::module

using tavik::module::InputDeadline;

struct tavik_draft_decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int32_t scaler_key[5] = {};
    InputDeadline deadline;
    AVBufferRef* hw_device = nullptr;
    int32_t hw_pixel_format = -1;
    AVFrame* transfer = nullptr;
    int32_t stream_index = -1;
    int64_t origin = AV_NOPTS_VALUE;
    int32_t playback = 0;
    tavik_gpu_fit* gpu_fit = nullptr;
    int32_t diagnostics = 0;
    int32_t packets_sent = 0;
};

namespace {

constexpr int32_t kMaxTimeoutMs = 600000;
std::atomic_flag g_hw_message_printed = ATOMIC_FLAG_INIT;

bool timeout_ok(int32_t timeout_ms) { return timeout_ms >= 1 && timeout_ms <= kMaxTimeoutMs; }

bool picture_args_ok(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
    return pixels != nullptr && width >= 2 && height >= 2 && static_cast<int64_t>(stride) >= 4LL * width;
}

void report_hw_unavailable(const char* reason, const char* detail) {
    if (!g_hw_message_printed.test_and_set()) {
        std::fprintf(stderr, "[draft_decoder] hardware decode unavailable, software: %s %s\n", reason, detail);
    }
}

AVPixelFormat pick_hw_format(AVCodecContext* codec, const AVPixelFormat* offered) {
    auto* decoder = static_cast<tavik_draft_decoder*>(codec->opaque);
    for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format == decoder->hw_pixel_format) {
            return *format;
        }
    }
    decoder->hw_pixel_format = -1;
    return offered[0];
}

void try_hardware(tavik_draft_decoder* decoder, const AVCodec* codec) {
    const char* name = std::getenv("TAVIK_DRAFT_HWACCEL");
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, "none") == 0) {
        return;
    }
    const AVHWDeviceType type = av_hwdevice_find_type_by_name(name);
    if (type == AV_HWDEVICE_TYPE_NONE) {
        return;
    }
    const AVCodecHWConfig* chosen = nullptr;
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (config == nullptr) {
            break;
        }
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0 && config->device_type == type) {
            chosen = config;
            break;
        }
    }
    if (chosen == nullptr) {
        report_hw_unavailable("no hw config for this codec", "");
        return;
    }
    AVBufferRef* device = nullptr;
    const int error = av_hwdevice_ctx_create(&device, type, nullptr, nullptr, 0);
    if (error < 0) {
        char text[64];
        av_strerror(error, text, sizeof text);
        report_hw_unavailable("device create failed:", text);
        return;
    }
    decoder->hw_device = device;
    decoder->hw_pixel_format = chosen->pix_fmt;
    decoder->codec->hw_device_ctx = av_buffer_ref(device);
    decoder->codec->opaque = decoder;
    decoder->codec->get_format = pick_hw_format;
}

int32_t read_origin(tavik_draft_decoder* decoder) {
    for (;;) {
        if (av_read_frame(decoder->format, decoder->packet) < 0) {
            return TAVIK_DRAFT_NO_ORIGIN;
        }
        const AVPacket* packet = decoder->packet;
        const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const bool found = packet->stream_index == decoder->stream_index && time != AV_NOPTS_VALUE;
        av_packet_unref(decoder->packet);
        if (found) {
            decoder->origin = time;
            return TAVIK_DRAFT_OK;
        }
        if (decoder->deadline.timed_out != 0) {
            return TAVIK_DRAFT_TIMED_OUT;
        }
    }
}

tavik_draft_decoder* open_common(const char* path, int32_t timeout_ms, int32_t playback) {
    if (path == nullptr || path[0] == '\0' || !timeout_ok(timeout_ms)) {
        return nullptr;
    }
    auto* decoder = new (std::nothrow) tavik_draft_decoder{};
    if (decoder == nullptr) {
        return nullptr;
    }
    decoder->playback = playback;
    tavik::module::start_deadline(decoder->deadline, timeout_ms);
    auto fail = [decoder]() -> tavik_draft_decoder* {
        tavik_draft_decoder_close(decoder);
        return nullptr;
    };
    decoder->format = avformat_alloc_context();
    if (decoder->format == nullptr) {
        return fail();
    }
    decoder->format->interrupt_callback.callback = tavik::module::input_deadline_passed;
    decoder->format->interrupt_callback.opaque = &decoder->deadline;
    if (avformat_open_input(&decoder->format, path, nullptr, nullptr) < 0) {
        // avformat_open_input frees the context on failure.
        return fail();
    }
    if (avformat_find_stream_info(decoder->format, nullptr) < 0) {
        return fail();
    }
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(decoder->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || codec == nullptr) {
        return fail();
    }
    decoder->stream_index = stream;
    for (unsigned i = 0; i < decoder->format->nb_streams; ++i) {
        if (static_cast<int>(i) != stream) {
            decoder->format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    decoder->codec = avcodec_alloc_context3(codec);
    if (decoder->codec == nullptr ||
        avcodec_parameters_to_context(decoder->codec, decoder->format->streams[stream]->codecpar) < 0) {
        return fail();
    }
    if (playback != 0) {
        decoder->codec->thread_count = 0;
        decoder->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    } else {
        decoder->codec->thread_count = 4;
        decoder->codec->thread_type = FF_THREAD_SLICE;
        decoder->codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    decoder->codec->flags2 |= AV_CODEC_FLAG2_FAST;
    try_hardware(decoder, codec);
    if (playback != 0 && decoder->hw_pixel_format != -1) {
        decoder->codec->thread_count = 4;
    }
    if (avcodec_open2(decoder->codec, codec, nullptr) < 0) {
        return fail();
    }
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    decoder->transfer = av_frame_alloc();
    if (decoder->packet == nullptr || decoder->frame == nullptr || decoder->transfer == nullptr) {
        return fail();
    }
    decoder->diagnostics = std::getenv("TAVIK_DRAFT_DIAG") != nullptr ? 1 : 0;
    if (read_origin(decoder) != TAVIK_DRAFT_OK) {
        return fail();
    }
    return decoder;
}

int32_t pull_frame(tavik_draft_decoder* decoder) {
    for (;;) {
        const int received = avcodec_receive_frame(decoder->codec, decoder->frame);
        if (received != AVERROR(EAGAIN)) {
            return received == 0 ? TAVIK_DRAFT_OK : TAVIK_DRAFT_FAILED;
        }
        if (av_read_frame(decoder->format, decoder->packet) < 0) {
            break;
        }
        if (decoder->packet->stream_index != decoder->stream_index) {
            av_packet_unref(decoder->packet);
            continue;
        }
        const int sent = avcodec_send_packet(decoder->codec, decoder->packet);
        av_packet_unref(decoder->packet);
        ++decoder->packets_sent;
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            return TAVIK_DRAFT_FAILED;
        }
        if (decoder->deadline.timed_out != 0) {
            return TAVIK_DRAFT_TIMED_OUT;
        }
    }
    if (avcodec_send_packet(decoder->codec, nullptr) < 0) {
        return TAVIK_DRAFT_NO_PICTURE;
    }
    return avcodec_receive_frame(decoder->codec, decoder->frame) == 0 ? TAVIK_DRAFT_OK : TAVIK_DRAFT_NO_PICTURE;
}

int32_t seek_to(tavik_draft_decoder* decoder, uint32_t time_ms) {
    const AVRational time_base = decoder->format->streams[decoder->stream_index]->time_base;
    const int64_t target = decoder->origin + av_rescale_q(time_ms, AVRational{1, 1000}, time_base);
    if (av_seek_frame(decoder->format, decoder->stream_index, target, AVSEEK_FLAG_BACKWARD) < 0) {
        return TAVIK_DRAFT_FAILED;
    }
    avcodec_flush_buffers(decoder->codec);
    return TAVIK_DRAFT_OK;
}

void release_frames(tavik_draft_decoder* decoder) {
    av_frame_unref(decoder->frame);
    av_frame_unref(decoder->transfer);
}

void fill_black(uint8_t* row, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        row[i * 4 + 0] = 0;
        row[i * 4 + 1] = 0;
        row[i * 4 + 2] = 0;
        row[i * 4 + 3] = 255;
    }
}

struct FittedRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

FittedRect fit_rect(const AVFrame* frame, int32_t out_w, int32_t out_h) {
    const AVRational sar = frame->sample_aspect_ratio;
    const double pixel_aspect =
        (sar.num > 0 && sar.den > 0) ? static_cast<double>(sar.num) / static_cast<double>(sar.den) : 1.0;
    const double aspect = pixel_aspect * frame->width / frame->height;
    // An extreme aspect must not overflow the conversion to int.
    const auto truncate = [](double value) {
        return static_cast<int32_t>(std::clamp(value, 0.0, static_cast<double>(INT32_MAX)));
    };
    const int32_t h_full = truncate(out_w / aspect + 0.5);
    int32_t w_fit = truncate(aspect * out_h + 0.5);
    if (w_fit < 3) {
        w_fit = 2;
    }
    int32_t w = 0;
    int32_t h = 0;
    if (h_full <= out_h) {
        w = out_w;
        h = h_full;
    } else {
        w = w_fit;
        h = out_h;
    }
    if (h < 3) {
        h = 2;
    }
    const auto even = [](int32_t value) { return value & ~1; };
    if (out_w - even(w) <= 2 && out_h - even(h) <= 2 && out_w % 2 == 0 && out_h % 2 == 0) {
        w = out_w;
        h = out_h;
    } else {
        w = even(w);
        h = even(h);
    }
    return FittedRect{(out_w - w) / 2, (out_h - h) / 2, w, h};
}

int color_coefficients(const AVFrame* source) {
    if (source->colorspace == AVCOL_SPC_RGB || source->colorspace == AVCOL_SPC_UNSPECIFIED) {
        return source->height > 576 ? SWS_CS_ITU709 : SWS_CS_SMPTE170M;
    }
    return source->colorspace;
}

int32_t prepare_scaler(tavik_draft_decoder* decoder, const AVFrame* source, int32_t w, int32_t h) {
    const int32_t key[5] = {source->width, source->height, source->format, w, h};
    if (decoder->scaler != nullptr && std::equal(key, key + 5, decoder->scaler_key)) {
        return TAVIK_DRAFT_OK;
    }
    sws_freeContext(decoder->scaler);
    decoder->scaler = sws_alloc_context();
    if (decoder->scaler == nullptr) {
        return TAVIK_DRAFT_FAILED;
    }
    SwsContext* scaler = decoder->scaler;
    const int64_t threads = static_cast<int64_t>(source->width) * source->height >= 2073600 ? 8 : 4;
    av_opt_set_int(scaler, "srcw", source->width, 0);
    av_opt_set_int(scaler, "srch", source->height, 0);
    av_opt_set_int(scaler, "src_format", source->format, 0);
    av_opt_set_int(scaler, "dstw", w, 0);
    av_opt_set_int(scaler, "dsth", h, 0);
    av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
    av_opt_set_int(scaler, "threads", threads, 0);
    if (sws_init_context(scaler, nullptr, nullptr) < 0) {
        sws_freeContext(scaler);
        decoder->scaler = nullptr;
        return TAVIK_DRAFT_FAILED;
    }
    std::copy(key, key + 5, decoder->scaler_key);
    return TAVIK_DRAFT_OK;
}

bool is_hw_frame(const tavik_draft_decoder* decoder) {
    return decoder->hw_pixel_format != -1 && decoder->frame->format == decoder->hw_pixel_format;
}

int32_t convert(tavik_draft_decoder* decoder, bool hardware, int32_t out_w, int32_t out_h, uint8_t* pixels,
                int32_t stride) {
    const AVFrame* frame = decoder->frame;
    if (frame->width < 1 || frame->height < 1) {
        return TAVIK_DRAFT_NO_PICTURE;
    }
    const FittedRect rect = fit_rect(frame, out_w, out_h);
    for (int32_t y = 0; y < out_h; ++y) {
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        if (y < rect.top || y >= rect.top + rect.height) {
            fill_black(row, out_w);
        } else {
            fill_black(row, rect.left);
            fill_black(row + static_cast<ptrdiff_t>(rect.left + rect.width) * 4, out_w - rect.left - rect.width);
        }
    }
    uint8_t* destination = pixels + static_cast<ptrdiff_t>(rect.top) * stride + static_cast<ptrdiff_t>(rect.left) * 4;
    const AVFrame* source = frame;
    if (hardware) {
        if (decoder->gpu_fit == nullptr) {
            decoder->gpu_fit = tavik_gpu_fit_create();
        }
        const int32_t bt709 = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? (frame->height > 576 ? 1 : 0)
                                                                         : (frame->colorspace == AVCOL_SPC_BT709 ? 1 : 0);
        const int32_t full = frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        if (decoder->gpu_fit != nullptr &&
            tavik_gpu_fit_frame(decoder->gpu_fit, decoder->hw_device, decoder->frame, rect.width, rect.height, bt709,
                                full, destination, stride) == 0) {
            return TAVIK_DRAFT_OK;
        }
        if (av_hwframe_transfer_data(decoder->transfer, frame, 0) < 0) {
            return TAVIK_DRAFT_FAILED;
        }
        decoder->transfer->colorspace = frame->colorspace;
        decoder->transfer->color_range = frame->color_range;
        decoder->transfer->sample_aspect_ratio = frame->sample_aspect_ratio;
        source = decoder->transfer;
    }
    if (prepare_scaler(decoder, source, rect.width, rect.height) != TAVIK_DRAFT_OK) {
        return TAVIK_DRAFT_FAILED;
    }
    int* inv_table = nullptr;
    int* table = nullptr;
    int src_range = 0;
    int dst_range = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    if (sws_getColorspaceDetails(decoder->scaler, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                                 &saturation) >= 0) {
        sws_setColorspaceDetails(decoder->scaler, sws_getCoefficients(color_coefficients(source)),
                                 source->color_range == AVCOL_RANGE_JPEG ? 1 : 0, table, 1, brightness, contrast,
                                 saturation);
    }
    uint8_t* planes[4] = {destination, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(decoder->scaler, source->data, source->linesize, 0, source->height, planes, strides) !=
        rect.height) {
        return TAVIK_DRAFT_FAILED;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source->format));
    if (descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) == 0) {
        for (int32_t y = 0; y < rect.height; ++y) {
            uint8_t* row = destination + static_cast<ptrdiff_t>(y) * stride;
            for (int32_t x = 0; x < rect.width; ++x) {
                row[x * 4 + 3] = 255;
            }
        }
    }
    return TAVIK_DRAFT_OK;
}

// The picture's time relative to the origin in microseconds; false when the
// picture carries no timestamp.
bool picture_time_us(const tavik_draft_decoder* decoder, int64_t* time_us) {
    const AVFrame* frame = decoder->frame;
    const int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (time == AV_NOPTS_VALUE) {
        return false;
    }
    const AVRational time_base = decoder->format->streams[decoder->stream_index]->time_base;
    *time_us = av_rescale_q(std::max<int64_t>(time - decoder->origin, 0), time_base, AVRational{1, 1000000});
    return true;
}

double elapsed_ms(int64_t since_us) { return static_cast<double>(av_gettime_relative() - since_us) / 1000.0; }

int32_t skip_with(tavik_draft_decoder* decoder, int32_t timeout_ms, int64_t* time_us, AVDiscard level) {
    if (decoder == nullptr || time_us == nullptr || !timeout_ok(timeout_ms) || decoder->playback == 0) {
        return TAVIK_DRAFT_INVALID;
    }
    tavik::module::start_deadline(decoder->deadline, timeout_ms);
    decoder->codec->skip_frame = level;
    decoder->packets_sent = 0;
    const int64_t start = av_gettime_relative();
    const int32_t pulled = pull_frame(decoder);
    if (pulled != TAVIK_DRAFT_OK) {
        return pulled;
    }
    const int32_t status = picture_time_us(decoder, time_us) ? TAVIK_DRAFT_OK : TAVIK_DRAFT_NO_PICTURE;
    if (decoder->diagnostics != 0) {
        std::fprintf(stderr, "[draft_skip] pull_ms=%.1f packets=%d\n", elapsed_ms(start), decoder->packets_sent);
    }
    release_frames(decoder);
    return status;
}

} // namespace

extern "C" {

tavik_draft_decoder* tavik_draft_decoder_open(const char* path, int32_t timeout_ms) {
    return open_common(path, timeout_ms, 0);
}

tavik_draft_decoder* tavik_draft_decoder_open_playback(const char* path, int32_t timeout_ms) {
    return open_common(path, timeout_ms, 1);
}

void tavik_draft_decoder_close(tavik_draft_decoder* decoder) {
    if (decoder == nullptr) {
        return;
    }
    sws_freeContext(decoder->scaler);
    tavik_gpu_fit_destroy(decoder->gpu_fit);
    av_frame_free(&decoder->frame);
    av_frame_free(&decoder->transfer);
    av_packet_free(&decoder->packet);
    avcodec_free_context(&decoder->codec);
    av_buffer_unref(&decoder->hw_device);
    avformat_close_input(&decoder->format);
    delete decoder;
}

int32_t tavik_draft_decoder_decode(tavik_draft_decoder* decoder, uint32_t time_ms, int32_t width, int32_t height,
                                   uint8_t* pixels, int32_t stride, int32_t timeout_ms) {
    if (decoder == nullptr || !picture_args_ok(pixels, width, height, stride) || !timeout_ok(timeout_ms)) {
        return TAVIK_DRAFT_INVALID;
    }
    tavik::module::start_deadline(decoder->deadline, timeout_ms);
    const int32_t sought = seek_to(decoder, time_ms);
    if (sought != TAVIK_DRAFT_OK) {
        return sought;
    }
    const int32_t pulled = pull_frame(decoder);
    if (pulled != TAVIK_DRAFT_OK) {
        return pulled;
    }
    const int32_t status = convert(decoder, is_hw_frame(decoder), width, height, pixels, stride);
    release_frames(decoder);
    return status;
}

int32_t tavik_draft_decoder_seek(tavik_draft_decoder* decoder, uint32_t time_ms, int32_t timeout_ms) {
    if (decoder == nullptr || !timeout_ok(timeout_ms) || decoder->playback == 0) {
        return TAVIK_DRAFT_INVALID;
    }
    tavik::module::start_deadline(decoder->deadline, timeout_ms);
    return seek_to(decoder, time_ms);
}

int32_t tavik_draft_decoder_next_us(tavik_draft_decoder* decoder, int32_t width, int32_t height, uint8_t* pixels,
                                    int32_t stride, int32_t timeout_ms, int64_t* time_us) {
    if (decoder == nullptr || time_us == nullptr || !picture_args_ok(pixels, width, height, stride) ||
        !timeout_ok(timeout_ms) || decoder->playback == 0) {
        return TAVIK_DRAFT_INVALID;
    }
    tavik::module::start_deadline(decoder->deadline, timeout_ms);
    decoder->codec->skip_frame = AVDISCARD_DEFAULT;
    decoder->packets_sent = 0;
    const int64_t start = av_gettime_relative();
    const int32_t pulled = pull_frame(decoder);
    if (pulled != TAVIK_DRAFT_OK) {
        return pulled;
    }
    const bool hardware = is_hw_frame(decoder);
    const int64_t converting = av_gettime_relative();
    int32_t status = TAVIK_DRAFT_NO_PICTURE;
    if (picture_time_us(decoder, time_us)) {
        status = convert(decoder, hardware, width, height, pixels, stride);
    }
    if (decoder->diagnostics != 0) {
        std::fprintf(stderr, "[draft_next] pull_ms=%.1f convert_ms=%.1f packets=%d hw=%d fit=%s out=%dx%d\n",
                     static_cast<double>(converting - start) / 1000.0, elapsed_ms(converting), decoder->packets_sent,
                     hardware ? 1 : 0, decoder->gpu_fit != nullptr ? "gpu" : "none", width, height);
    }
    release_frames(decoder);
    return status;
}

int32_t tavik_draft_decoder_skip_us(tavik_draft_decoder* decoder, int32_t timeout_ms, int64_t* time_us) {
    return skip_with(decoder, timeout_ms, time_us, AVDISCARD_NONREF);
}

int32_t tavik_draft_decoder_skip_all_us(tavik_draft_decoder* decoder, int32_t timeout_ms, int64_t* time_us) {
    return skip_with(decoder, timeout_ms, time_us, AVDISCARD_DEFAULT);
}

} // extern "C"
