// tavik.mirror: one side of a line reflected onto the other, as an MLT
// filter and a plan operation. Rows are rewritten in place; the band of
// source pixels the reflection still needs is copied first.
#include "filter_skeleton.hpp"
#include "mirror_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

tavik_mirror_parameters mirror_for_frame(mlt_filter filter, mlt_frame frame) {
    return {mlt_properties_anim_get_double(MLT_FILTER_PROPERTIES(filter), "angle",
                                           mlt_filter_get_position(filter, frame),
                                           mlt_filter_get_length2(filter, frame))};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_mirror_parameters block = mirror_for_frame(filter, frame);
    const double aspect = frame_sar(filter, frame);
    if (tavik_mirror_validate(&block, aspect) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    const int stride = *width * (deep ? 8 : 4);
    tavik_mirror_context* context =
        tavik_mirror_context_new(*image, *width, *height, stride, deep ? 1 : 0, &block, aspect);
    if (context == nullptr) {
        return 1;
    }
    uint8_t* pixels = *image;
    auto band = [&](int first, int count) { return tavik_mirror_process_rows(context, pixels, stride, first, count); };
    const int status = run_row_slices(*height, band);
    tavik_mirror_context_free(context);
    return status;
}

// Every angle changes the picture; the aspect ratio travels beside the
// block.
int mirror_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_mirror_parameters block = mirror_for_frame(filter, frame);
    const double aspect = frame_sar(filter, frame);
    op->kind = kGpuOpKindMirror;
    store_block(op, block);
    store_block(op, aspect, sizeof block);
    if (tavik_mirror_validate(&block, aspect) != 0) {
        return 1;
    }
    *active = 1;
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.mirror", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_mirror = {
    kServiceNames,
    kGpuOpKindMirror,
    filter_get_image,
    mirror_operation,
    apply_block_with_aspect_rgba64<tavik_mirror_parameters, tavik_mirror_rgba64>,
    nullptr,
};

void* tavik_mirror_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        double_default("angle", 0.0),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    init_profile_sar(filter, profile);
    return filter;
}

} // extern "C"
