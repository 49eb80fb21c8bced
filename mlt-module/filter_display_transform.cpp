// tavik.display_transform: encodes working-space pixels for a display or a
// scene-linear target, as an MLT filter and as a plan operation.
#include "display_transform_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstring>
#include <new>
#include <memory>

namespace {

using namespace tavik::module;

struct DisplaySettings {
    int32_t target;
    int32_t input_linear;
};

DisplaySettings read_settings(mlt_filter filter) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    return {mlt_properties_get_int(properties, "target"),
            mlt_properties_get_int(properties, "input_linear") != 0 ? 1 : 0};
}

void mark_output(mlt_frame frame, int target) {
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "colorspace", 709);
    int trc = 13;
    if (tavik_display_target_is_scene_linear(target) != 0) {
        trc = 8;
    } else if (target == 0) {
        trc = 1;
    }
    mlt_properties_set_int(properties, "color_trc", trc);
    mlt_properties_set_int(properties, "color_primaries", target == 2 ? 12 : 1);
    mlt_properties_set_int(properties, "full_range", target == 0 ? 0 : 1);
}

bool deep_request(int requested) {
    return requested >= kFormatYuv422p16 && requested <= kFormatRgba64;
}

// MLT here carries no rgba64, so 16-bit work widens the fetched rgba rows
// into a module buffer and narrows the result back into them.
int convert_deep(uint8_t* image, int width, int height, DisplaySettings settings) {
    const size_t values = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
    std::unique_ptr<uint16_t[]> deep(new (std::nothrow) uint16_t[values]);
    if (!deep) {
        return 1;
    }
    auto slice = [&](int first, int count) {
        const size_t begin = static_cast<size_t>(first) * width * 4;
        const size_t end = begin + static_cast<size_t>(count) * width * 4;
        for (size_t i = begin; i < end; ++i) {
            deep[i] = widen8(image[i]);
        }
        const int status = tavik_display_transform_rgba64(deep.get() + begin, width, count, width * 8,
                                                          settings.target, settings.input_linear);
        for (size_t i = begin; i < end; ++i) {
            image[i] = narrow16(deep[i]);
        }
        return status;
    };
    return run_row_slices(height, slice);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const DisplaySettings settings = read_settings(filter);
    const bool narrow_work = settings.input_linear == 0 &&
                             tavik_display_target_is_scene_linear(settings.target) == 0 &&
                             !deep_request(static_cast<int>(*format));
    tavik_image_trace* trace = tavik_image_trace_begin(frame, MLT_FILTER_SERVICE(filter), "display_transform");
    const int fetched = fetch_working_image(frame, image, format, width, height);
    tavik_image_trace_upstream(trace);
    if (fetched != 0) {
        return fetched;
    }
    // An unknown target would leave the pixels unencoded under display marks.
    if (settings.target < 0 || settings.target > 5) {
        return 1;
    }
    int status = 0;
    if (narrow_work) {
        uint8_t* pixels = *image;
        const int w = *width;
        auto slice = [&](int first, int count) {
            return tavik_display_transform_rgba(pixels + static_cast<ptrdiff_t>(first) * w * 4, w, count, w * 4,
                                                settings.target, settings.input_linear);
        };
        status = run_row_slices(*height, slice);
    } else {
        status = convert_deep(*image, *width, *height, settings);
    }
    if (status != 0) {
        return 1;
    }
    mark_output(frame, settings.target);
    return tavik_image_trace_finish(trace, 0);
}

int display_transform_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const DisplaySettings settings = read_settings(filter);
    op->kind = kGpuOpKindDisplayTransform;
    store_block(op, settings);
    *active = 1;
    return 0;
}

int display_transform_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const DisplaySettings settings = block_at<DisplaySettings>(op);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    return tavik_display_transform_rgba64(pixels, width, height, width * 8, settings.target,
                                          settings.input_linear);
}

void display_transform_mark_output(mlt_frame frame, const tavik_gpu_op* op, int, int) {
    const DisplaySettings settings = block_at<DisplaySettings>(op);
    mark_output(frame, settings.target);
}

constexpr const char* kServiceNames[] = {"tavik.display_transform", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_display_transform = {
    kServiceNames,
    kGpuOpKindDisplayTransform,
    filter_get_image,
    display_transform_operation,
    display_transform_apply_cpu,
    display_transform_mark_output,
};

void* tavik_display_transform_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        int_default("target", 1),
        int_default("input_linear", 0),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    init_image_trace_property(filter);
    return filter;
}

} // extern "C"
