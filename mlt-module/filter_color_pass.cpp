// tavik.color_pass: keep one hue, grey the rest, as an MLT filter and a
// plan operation.
#include "color_pass_pixels.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

namespace {

using namespace tavik::module;

tavik_color_pass_parameters read_parameters(mlt_filter filter) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    return {mlt_properties_get_double(properties, "target_hue"), mlt_properties_get_double(properties, "tolerance")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_color_pass_parameters block = read_parameters(filter);
    if (tavik_color_pass_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_color_pass_validate(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    return run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_color_pass_rgba(rows, w, count, stride, &block);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_color_pass_rgba64(rows, w, count, stride, &block);
        });
}

int color_pass_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const tavik_color_pass_parameters block = read_parameters(filter);
    op->kind = kGpuOpKindColorPass;
    store_block(op, block);
    if (tavik_color_pass_validate(&block) != 0) {
        return 1;
    }
    if (!tavik_color_pass_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.color_pass", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_color_pass = {
    kServiceNames,
    kGpuOpKindColorPass,
    filter_get_image,
    color_pass_operation,
    apply_block_rgba64<tavik_color_pass_parameters, tavik_color_pass_rgba64>,
    nullptr,
};

void* tavik_color_pass_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({double_default("target_hue", 0.0), double_default("tolerance", 30.0)});
}

} // extern "C"
