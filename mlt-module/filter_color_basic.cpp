// tavik.color_basic: the primary colour correction as an MLT filter and a
// plan operation.
#include "color_basic_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>

namespace {

using namespace tavik::module;

tavik_color_basic_parameters color_basic_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    return {at.animated("brightness"),  at.animated("contrast"), at.animated("saturation"),
            at.animated("temperature"), at.animated("tint"),     at.animated("exposure"),
            at.integer("linear_working")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_color_basic_parameters block = color_basic_for_frame(filter, frame);
    if (tavik_color_basic_is_identity(&block) != 0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_color_basic_prepare(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    uint8_t* pixels = *image;
    const int w = *width;
    auto slice = [&](int first, int count) {
        return tavik_color_basic_rgba(pixels + static_cast<ptrdiff_t>(first) * w * 4, w, count, w * 4, &block);
    };
    return run_row_slices(*height, slice);
}

int color_basic_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_color_basic_parameters block = color_basic_for_frame(filter, frame);
    op->kind = kGpuOpKindColorBasic;
    store_block(op, block);
    if (tavik_color_basic_prepare(&block) != 0) {
        return 1;
    }
    if (tavik_color_basic_is_identity(&block) == 0) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.color_basic", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_color_basic = {
    kServiceNames,
    kGpuOpKindColorBasic,
    filter_get_image,
    color_basic_operation,
    apply_block_rgba64<tavik_color_basic_parameters, tavik_color_basic_rgba64>,
    nullptr,
};

void* tavik_color_basic_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("brightness", 0.0),
        double_default("contrast", 1.0),
        double_default("saturation", 1.0),
        double_default("temperature", 0.0),
        double_default("tint", 0.0),
        double_default("exposure", 0.0),
        int_default("linear_working", 0),
    });
}

} // extern "C"
