// tavik.creative: the look filter as an MLT filter and a plan operation.
// The sharpen buffers are the filter's, so one frame's passes run under its
// service lock; each pass covers every row before the next starts.
#include "creative_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

constexpr const char* kAnimated[8] = {"faded_film", "sharpen",           "vibrance",      "saturation",
                                      "shadow_hue", "shadow_saturation", "highlight_hue", "highlight_saturation"};

tavik_creative_parameters creative_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = at.animated(kAnimated[i]);
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], at.integer("linear_working")};
}

void free_workspace(void* workspace) {
    tavik_creative_workspace_free(static_cast<tavik_creative_workspace*>(workspace));
}

// One pass over every row of the image in bands; 0, or 1 when a band failed.
int run_pass(int pass, uint8_t* image, bool deep, int width, int height, tavik_creative_workspace* workspace,
             const tavik_creative_parameters& block) {
    const int stride = width * (deep ? 8 : 4);
    auto band = [&](int first, int count) {
        switch (pass) {
        case 0:
            return deep ? tavik_creative_rgba64_prepare_rows(reinterpret_cast<uint16_t*>(image), width, height,
                                                             stride, first, count, workspace, &block)
                        : tavik_creative_rgba_prepare_rows(image, width, height, stride, first, count, workspace,
                                                           &block);
        case 1:
            return tavik_creative_blur_rows(workspace, width, height, first, count);
        default:
            return deep ? tavik_creative_rgba64_finish_rows(reinterpret_cast<uint16_t*>(image), width, height,
                                                            stride, first, count, workspace, &block)
                        : tavik_creative_rgba_finish_rows(image, width, height, stride, first, count, workspace,
                                                          &block);
        }
    };
    return run_row_slices(height, band);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_creative_parameters block = creative_for_frame(filter, frame);
    if (tavik_creative_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_creative_validate(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    auto* workspace = static_cast<tavik_creative_workspace*>(filter->child);
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    int status = tavik_creative_prepare(workspace, *width, *height, &block);
    for (int pass = 0; status == 0 && pass < 3; ++pass) {
        if (pass > 0 && static_cast<float>(block.sharpen) == 0.0f) {
            break;
        }
        status = run_pass(pass, *image, deep, *width, *height, workspace, block);
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

int creative_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_creative_parameters block = creative_for_frame(filter, frame);
    op->kind = kGpuOpKindCreative;
    store_block(op, block);
    if (tavik_creative_is_identity(&block)) {
        return 0;
    }
    if (tavik_creative_validate(&block) != 0) {
        return 1;
    }
    *active = 1;
    return 0;
}

// The filter's workspace may be busy with another frame: a plan brings its
// own.
int creative_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_creative_parameters block = block_at<tavik_creative_parameters>(op);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    tavik_creative_workspace* workspace = tavik_creative_workspace_new();
    if (workspace == nullptr) {
        return 1;
    }
    const int status = tavik_creative_rgba64(pixels, width, height, width * 8, workspace, &block);
    tavik_creative_workspace_free(workspace);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.creative", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_creative = {
    kServiceNames,
    kGpuOpKindCreative,
    filter_get_image,
    creative_operation,
    creative_apply_cpu,
    nullptr,
};

void* tavik_creative_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter =
        with_state<free_workspace>(new_video_filter<filter_get_image>(), tavik_creative_workspace_new());
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const char* name : kAnimated) mlt_properties_set_double(properties, name, 0.0);
    mlt_properties_set_double(properties, "saturation", 1.0);
    mlt_properties_set_int(properties, "linear_working", 0);
    return filter;
}

} // extern "C"
