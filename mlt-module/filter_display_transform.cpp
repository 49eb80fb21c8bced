// tavik.display_transform: encodes working-space pixels for a display or a
// scene-linear target, as an MLT filter and as a plan operation.
#include "display_transform_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstring>
#include <new>
#include <memory>

namespace {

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
    return requested >= tavik::module::kFormatYuv422p16 && requested <= tavik::module::kFormatRgba64;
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
            deep[i] = tavik::module::widen8(image[i]);
        }
        const int status = tavik_display_transform_rgba64(deep.get() + begin, width, count, width * 8,
                                                          settings.target, settings.input_linear);
        for (size_t i = begin; i < end; ++i) {
            image[i] = tavik::module::narrow16(deep[i]);
        }
        return status;
    };
    return tavik::module::run_row_slices(height, slice);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const DisplaySettings settings = read_settings(filter);
    const bool narrow_work = settings.input_linear == 0 &&
                             tavik_display_target_is_scene_linear(settings.target) == 0 &&
                             !deep_request(static_cast<int>(*format));
    tavik_image_trace* trace = tavik_image_trace_begin(frame, MLT_FILTER_SERVICE(filter), "display_transform");
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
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
        status = tavik::module::run_row_slices(*height, slice);
    } else {
        status = convert_deep(*image, *width, *height, settings);
    }
    if (status != 0) {
        return 1;
    }
    mark_output(frame, settings.target);
    return tavik_image_trace_finish(trace, 0);
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int display_transform_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const DisplaySettings settings = read_settings(filter);
    op->kind = tavik::module::kGpuOpKindDisplayTransform;
    std::memcpy(op->parameters, &settings, sizeof settings);
    *active = 1;
    return 0;
}

int display_transform_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    DisplaySettings settings;
    std::memcpy(&settings, op->parameters, sizeof settings);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_display_transform_rgba64(pixels, width, height, width * 8, settings.target,
                                          settings.input_linear);
}

void display_transform_mark_output(mlt_frame frame, const tavik_gpu_op* op, int, int) {
    DisplaySettings settings;
    std::memcpy(&settings, op->parameters, sizeof settings);
    mark_output(frame, settings.target);
}

constexpr const char* kServiceNames[] = {"tavik.display_transform", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_display_transform = {
    kServiceNames,
    tavik::module::kGpuOpKindDisplayTransform,
    filter_get_image,
    display_transform_operation,
    display_transform_apply_cpu,
    display_transform_mark_output,
};

void* tavik_display_transform_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "target", 1);
    mlt_properties_set_int(properties, "input_linear", 0);
    tavik::module::init_image_trace_property(filter);
    return filter;
}

} // extern "C"
