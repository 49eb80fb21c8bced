// Whether a file's video, or a pixel format by name, carries alpha: decides
// how a clip composites.
#include "media_probe_input.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace tavik::module {

int32_t open_probe_input(const char* path, InputDeadline& deadline, AVFormatContext** input) {
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        return -2;
    }
    context->interrupt_callback.callback = input_deadline_passed;
    context->interrupt_callback.opaque = &deadline;
    // avformat_open_input frees the context when it fails.
    if (avformat_open_input(&context, path, nullptr, nullptr) < 0) {
        return deadline.timed_out != 0 ? -3 : -2;
    }
    if (avformat_find_stream_info(context, nullptr) < 0) {
        avformat_close_input(&context);
        return deadline.timed_out != 0 ? -3 : -2;
    }
    *input = context;
    return 0;
}

} // namespace tavik::module

namespace {

int32_t descriptor_has_alpha(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    const AVPixelFormat format = av_get_pix_fmt(name);
    if (format == AV_PIX_FMT_NONE) {
        return -1;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr) {
        return -1;
    }
    return (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 ? 1 : 0;
}

} // namespace

extern "C" {

int32_t tavik_probe_video_has_alpha(const char* path, int32_t timeout_ms) {
    if (path == nullptr || path[0] == '\0' || timeout_ms < 1 || timeout_ms > 60000) {
        return -4;
    }
    tavik::module::InputDeadline deadline;
    tavik::module::start_deadline(deadline, timeout_ms);
    AVFormatContext* input = nullptr;
    const int32_t opened = tavik::module::open_probe_input(path, deadline, &input);
    if (opened != 0) {
        return opened;
    }
    int32_t result = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* parameters = input->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            result = descriptor_has_alpha(av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format)));
            break;
        }
    }
    avformat_close_input(&input);
    return result;
}

int32_t tavik_pixel_format_has_alpha(const char* name) { return descriptor_has_alpha(name); }

} // extern "C"
