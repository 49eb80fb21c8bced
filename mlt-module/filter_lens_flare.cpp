// tavik.lens_flare: a procedural flare added over the picture, as an MLT
// filter and a plan operation.
#include "filter_skeleton.hpp"
#include "lens_flare_pixels.hpp"
#include "linear_working.hpp"
#include "sliced_kernel.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

tavik_lens_flare_parameters lens_flare_for_frame(mlt_filter filter, mlt_frame frame, double* aspect) {
    const FrameProperties at(filter, frame);
    *aspect = frame_sar(filter, frame);
    return {at.animated("center_x"), at.animated("center_y"), at.animated("brightness"),
            at.integer("lens_type")};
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
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int status = run_banded_kernel(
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
    mark_full_range(frame);
    return 0;
}

// The pixel aspect travels beside the block.
int lens_flare_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    double aspect = 1.0;
    const tavik_lens_flare_parameters block = lens_flare_for_frame(filter, frame, &aspect);
    op->kind = kGpuOpKindLensFlare;
    store_block(op, block);
    store_block(op, aspect, sizeof block);
    if (tavik_lens_flare_validate(&block, aspect) != 0) {
        return 1;
    }
    if (block.brightness != 0.0) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.lens_flare", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_lens_flare = {
    kServiceNames,
    kGpuOpKindLensFlare,
    filter_get_image,
    lens_flare_operation,
    apply_block_with_aspect_rgba64<tavik_lens_flare_parameters, tavik_lens_flare_rgba64>,
    mark_full_range_output,
};

void* tavik_lens_flare_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        double_default("center_x", 0.5),
        double_default("center_y", 0.5),
        double_default("brightness", 100.0),
        int_default("lens_type", 0),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    init_profile_sar(filter, profile);
    return filter;
}

} // extern "C"
