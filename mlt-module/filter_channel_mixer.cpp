// tavik.channel_mixer: red as a weighted sum of red, green and blue, as an
// MLT filter and a plan operation.
#include "channel_mixer_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "linear_working.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstring>

namespace {

tavik_channel_mixer_parameters channel_mixer_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    return {mlt_properties_anim_get_double(properties, "red_red", position, length),
            mlt_properties_anim_get_double(properties, "red_green", position, length),
            mlt_properties_anim_get_double(properties, "red_blue", position, length)};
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
    const int fetched = tavik::module::fetch_for_linear_working(filter, frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int status = tavik::module::run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_channel_mixer_rgba(rows, w, count, stride, &block);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_channel_mixer_rgba64(rows, w, count, stride, &block);
        });
    if (status == 0) {
        tavik::module::mark_full_range(frame);
    }
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int channel_mixer_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_channel_mixer_parameters block = channel_mixer_for_frame(filter, frame);
    op->kind = tavik::module::kGpuOpKindChannelMixer;
    std::memcpy(op->parameters, &block, sizeof block);
    if (tavik_channel_mixer_validate(&block) != 0) {
        return 1;
    }
    if (!tavik_channel_mixer_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

int channel_mixer_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_channel_mixer_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_channel_mixer_rgba64(pixels, width, height, width * 8, &block);
}

void channel_mixer_mark_output(mlt_frame frame, const tavik_gpu_op*, int, int) {
    tavik::module::mark_full_range(frame);
}

constexpr const char* kServiceNames[] = {"tavik.channel_mixer", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_channel_mixer = {
    kServiceNames,           tavik::module::kGpuOpKindChannelMixer, filter_get_image, channel_mixer_operation,
    channel_mixer_apply_cpu, channel_mixer_mark_output,
};

void* tavik_channel_mixer_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "red_red", 1.0);
    mlt_properties_set_double(properties, "red_green", 0.0);
    mlt_properties_set_double(properties, "red_blue", 0.0);
    mlt_properties_set_int(properties, "linear_working", 0);
    return filter;
}

} // extern "C"
