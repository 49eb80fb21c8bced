// tavik.channel_mixer: red as a weighted sum of red, green and blue, as an
// MLT filter and a plan operation.
#include "channel_mixer_pixels.hpp"
#include "filter_skeleton.hpp"
#include "linear_working.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

namespace {

using namespace tavik::module;

tavik_channel_mixer_parameters channel_mixer_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    return {at.animated("red_red"), at.animated("red_green"), at.animated("red_blue")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_channel_mixer_parameters block = channel_mixer_for_frame(filter, frame);
    if (tavik_channel_mixer_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_channel_mixer_validate(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_for_linear_working(filter, frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int status = run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_channel_mixer_rgba(rows, w, count, stride, &block);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_channel_mixer_rgba64(rows, w, count, stride, &block);
        });
    if (status == 0) {
        mark_full_range(frame);
    }
    return status;
}

int channel_mixer_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_channel_mixer_parameters block = channel_mixer_for_frame(filter, frame);
    op->kind = kGpuOpKindChannelMixer;
    store_block(op, block);
    if (tavik_channel_mixer_validate(&block) != 0) {
        return 1;
    }
    if (!tavik_channel_mixer_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.channel_mixer", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_channel_mixer = {
    kServiceNames,
    kGpuOpKindChannelMixer,
    filter_get_image,
    channel_mixer_operation,
    apply_block_rgba64<tavik_channel_mixer_parameters, tavik_channel_mixer_rgba64>,
    mark_full_range_output,
};

void* tavik_channel_mixer_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("red_red", 1.0),
        double_default("red_green", 0.0),
        double_default("red_blue", 0.0),
        int_default("linear_working", 0),
    });
}

} // extern "C"
