// tavik.creative: the look filter as an MLT filter and a plan operation.
// The sharpen buffers are the filter's, so one frame's passes run under its
// service lock; each pass covers every row before the next starts.
#include "creative_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

constexpr const char* kAnimated[8] = {"faded_film", "sharpen",           "vibrance",      "saturation",
                                      "shadow_hue", "shadow_saturation", "highlight_hue", "highlight_saturation"};

tavik_creative_parameters creative_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    double v[8];
    for (int i = 0; i < 8; ++i) v[i] = mlt_properties_anim_get_double(properties, kAnimated[i], position, length);
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], mlt_properties_get_int(properties, "linear_working")};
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
    return tavik::module::run_row_slices(height, band);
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
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    auto* workspace = static_cast<tavik_creative_workspace*>(filter->child);
    const bool deep = *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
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

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int creative_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_creative_parameters block = creative_for_frame(filter, frame);
    op->kind = tavik::module::kGpuOpKindCreative;
    std::memcpy(op->parameters, &block, sizeof block);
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
    tavik_creative_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    if (width > tavik::module::kMaxWidthRgba64) {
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

void filter_close(mlt_filter filter) { tavik::module::close_filter_with_state(filter, free_workspace); }

constexpr const char* kServiceNames[] = {"tavik.creative", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_creative = {
    kServiceNames, tavik::module::kGpuOpKindCreative, filter_get_image, creative_operation, creative_apply_cpu,
    nullptr,
};

void* tavik_creative_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    tavik_creative_workspace* workspace = tavik_creative_workspace_new();
    if (workspace == nullptr) {
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->child = workspace;
    filter->close = filter_close;
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const char* name : kAnimated) mlt_properties_set_double(properties, name, 0.0);
    mlt_properties_set_double(properties, "saturation", 1.0);
    mlt_properties_set_int(properties, "linear_working", 0);
    return filter;
}

} // extern "C"
