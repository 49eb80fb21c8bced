// tavik.lens_flare: a procedural flare added over the picture, as an MLT
// filter and a plan operation.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "lens_flare_pixels.hpp"
#include "linear_working.hpp"
#include "sliced_kernel.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

tavik_lens_flare_parameters lens_flare_for_frame(mlt_filter filter, mlt_frame frame, double* aspect) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    auto animated = [&](const char* name) { return mlt_properties_anim_get_double(properties, name, position, length); };
    *aspect = tavik::module::frame_sar(filter, frame);
    return {animated("center_x"), animated("center_y"), animated("brightness"),
            mlt_properties_get_int(properties, "lens_type")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    double aspect = 1.0;
    const tavik_lens_flare_parameters block = lens_flare_for_frame(filter, frame, &aspect);
    if (tavik_lens_flare_validate(&block, aspect) != 0) {
        return 1;
    }
    if (tavik_lens_flare_is_identity(&block, aspect)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int status = tavik::module::run_banded_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* pixels, int w, int h, int stride, int first, int count) {
            return tavik_lens_flare_rgba_rows(pixels, w, h, stride, first, count, &block, aspect);
        },
        [&](uint16_t* pixels, int w, int h, int stride, int first, int count) {
            return tavik_lens_flare_rgba64_rows(pixels, w, h, stride, first, count, &block, aspect);
        });
    if (status != 0) {
        return 1;
    }
    tavik::module::mark_full_range(frame);
    return 0;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

// The pixel aspect travels beside the block.
int lens_flare_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    double aspect = 1.0;
    const tavik_lens_flare_parameters block = lens_flare_for_frame(filter, frame, &aspect);
    op->kind = tavik::module::kGpuOpKindLensFlare;
    std::memcpy(op->parameters, &block, sizeof block);
    std::memcpy(op->parameters + sizeof block, &aspect, sizeof aspect);
    if (tavik_lens_flare_validate(&block, aspect) != 0) {
        return 1;
    }
    if (block.brightness != 0.0) {
        *active = 1;
    }
    return 0;
}

int lens_flare_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_lens_flare_parameters block;
    double aspect;
    std::memcpy(&block, op->parameters, sizeof block);
    std::memcpy(&aspect, op->parameters + sizeof block, sizeof aspect);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_lens_flare_rgba64(pixels, width, height, width * 8, &block, aspect);
}

void lens_flare_mark_output(mlt_frame frame, const tavik_gpu_op*, int, int) { tavik::module::mark_full_range(frame); }

constexpr const char* kServiceNames[] = {"tavik.lens_flare", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_lens_flare = {
    kServiceNames,        tavik::module::kGpuOpKindLensFlare, filter_get_image, lens_flare_operation,
    lens_flare_apply_cpu, lens_flare_mark_output,
};

void* tavik_lens_flare_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "center_x", 0.5);
    mlt_properties_set_double(properties, "center_y", 0.5);
    mlt_properties_set_double(properties, "brightness", 100.0);
    mlt_properties_set_int(properties, "lens_type", 0);
    tavik::module::init_profile_sar(filter, profile);
    return filter;
}

} // extern "C"
