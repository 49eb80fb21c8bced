// tavik.color_tone: the four-slider tone curve as an MLT filter and a plan
// operation.
#include "color_tone_pixels.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <memory>
#include <new>

namespace {

using namespace tavik::module;

tavik_color_tone_parameters color_tone_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    return {at.animated("highlights"), at.animated("shadows"), at.animated("whites"), at.animated("blacks")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_color_tone_parameters block = color_tone_for_frame(filter, frame);
    if (tavik_color_tone_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    uint8_t table8[256];
    std::unique_ptr<uint16_t[]> table16;
    if (*format == static_cast<mlt_image_format>(kFormatRgba64)) {
        table16.reset(new (std::nothrow) uint16_t[65536]);
        if (!table16 || tavik_color_tone_build_rgba16_lut(table16.get(), &block) != 0) {
            return 1;
        }
    } else if (tavik_color_tone_build_rgba8_lut(table8, &block) != 0) {
        return 1;
    }
    return run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_color_tone_apply_rgba8(rows, w, count, stride, table8);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_color_tone_apply_rgba16(rows, w, count, stride, table16.get());
        });
}

int color_tone_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_color_tone_parameters block = color_tone_for_frame(filter, frame);
    op->kind = kGpuOpKindColorTone;
    store_block(op, block);
    if (tavik_color_tone_validate(&block) != 0) {
        return 1;
    }
    if (!tavik_color_tone_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.color_tone", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_color_tone = {
    kServiceNames,
    kGpuOpKindColorTone,
    filter_get_image,
    color_tone_operation,
    apply_block_rgba64<tavik_color_tone_parameters, tavik_color_tone_rgba64>,
    nullptr,
};

void* tavik_color_tone_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("highlights", 0.0),
        double_default("shadows", 0.0),
        double_default("whites", 0.0),
        double_default("blacks", 0.0),
    });
}

} // extern "C"
