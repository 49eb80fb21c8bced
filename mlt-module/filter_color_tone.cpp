// tavik.color_tone: the four-slider tone curve as an MLT filter and a plan
// operation.
#include "color_tone_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

namespace {

tavik_color_tone_parameters color_tone_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    auto animated = [&](const char* name) { return mlt_properties_anim_get_double(properties, name, position, length); };
    return {animated("highlights"), animated("shadows"), animated("whites"), animated("blacks")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_color_tone_parameters block = color_tone_for_frame(filter, frame);
    if (tavik_color_tone_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    uint8_t table8[256];
    std::unique_ptr<uint16_t[]> table16;
    if (*format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64)) {
        table16.reset(new (std::nothrow) uint16_t[65536]);
        if (!table16 || tavik_color_tone_build_rgba16_lut(table16.get(), &block) != 0) {
            return 1;
        }
    } else if (tavik_color_tone_build_rgba8_lut(table8, &block) != 0) {
        return 1;
    }
    return tavik::module::run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_color_tone_apply_rgba8(rows, w, count, stride, table8);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_color_tone_apply_rgba16(rows, w, count, stride, table16.get());
        });
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int color_tone_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_color_tone_parameters block = color_tone_for_frame(filter, frame);
    op->kind = tavik::module::kGpuOpKindColorTone;
    std::memcpy(op->parameters, &block, sizeof block);
    if (tavik_color_tone_validate(&block) != 0) {
        return 1;
    }
    if (!tavik_color_tone_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

int color_tone_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_color_tone_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_color_tone_rgba64(pixels, width, height, width * 8, &block);
}

constexpr const char* kServiceNames[] = {"tavik.color_tone", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_color_tone = {
    kServiceNames,        tavik::module::kGpuOpKindColorTone, filter_get_image, color_tone_operation,
    color_tone_apply_cpu, nullptr,
};

void* tavik_color_tone_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const char* name : {"highlights", "shadows", "whites", "blacks"}) {
        mlt_properties_set_double(properties, name, 0.0);
    }
    return filter;
}

} // extern "C"
