// tavik.magnify: a lens that enlarges the picture around a point, as an MLT
// filter and a plan operation. Rows are rewritten in place from a copy of
// the lens window.
#include "filter_skeleton.hpp"
#include "magnify_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

tavik_magnify_parameters magnify_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    return {at.animated("center_x"),
            at.animated("center_y"),
            at.animated("magnification"),
            static_cast<uint32_t>(at.integer("shape")),
            at.animated("size"),
            at.animated("feather")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_magnify_parameters block = magnify_for_frame(filter, frame);
    const double aspect = frame_sar(filter, frame);
    if (tavik_magnify_validate(&block, aspect) != 0) {
        return 1;
    }
    if (tavik_magnify_is_identity(&block, aspect)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    const int stride = *width * (deep ? 8 : 4);
    tavik_magnify_context* context =
        tavik_magnify_context_new(*image, *width, *height, stride, deep ? 1 : 0, &block, aspect);
    if (context == nullptr) {
        return 1;
    }
    uint8_t* pixels = *image;
    auto band = [&](int first, int count) { return tavik_magnify_process_rows(context, pixels, stride, first, count); };
    const int status = run_row_slices(*height, band);
    tavik_magnify_context_free(context);
    return status;
}

// The aspect ratio travels beside the block.
int magnify_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_magnify_parameters block = magnify_for_frame(filter, frame);
    const double aspect = frame_sar(filter, frame);
    op->kind = kGpuOpKindMagnify;
    store_block(op, block);
    store_block(op, aspect, sizeof block);
    if (tavik_magnify_validate(&block, aspect) != 0) {
        return 1;
    }
    if (!tavik_magnify_is_identity(&block, aspect)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.magnify", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_magnify = {
    kServiceNames,
    kGpuOpKindMagnify,
    filter_get_image,
    magnify_operation,
    apply_block_with_aspect_rgba64<tavik_magnify_parameters, tavik_magnify_rgba64>,
    nullptr,
};

void* tavik_magnify_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        double_default("center_x", 0.5),
        double_default("center_y", 0.5),
        double_default("magnification", 2.0),
        int_default("shape", 0),
        double_default("size", 100.0),
        double_default("feather", 0.0),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    init_profile_sar(filter, profile);
    return filter;
}

} // extern "C"
