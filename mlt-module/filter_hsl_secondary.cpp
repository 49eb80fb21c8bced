// tavik.hsl_secondary: the secondary colour correction as an MLT filter and
// a plan operation. A refined mask needs the whole image and the filter's
// mask planes, so such frames run in one call under the service lock (each
// of its passes spread over slices); otherwise rows are independent.
#include "filter_skeleton.hpp"
#include "hsl_secondary_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

struct Property {
    const char* name;
    double fallback;
};

constexpr Property kProperties[14] = {
    {"hue_center", 180},      {"hue_range", 360},          {"hue_feather", 0},          {"saturation_center", 50},
    {"saturation_range", 100}, {"saturation_feather", 0},  {"lightness_center", 50},    {"lightness_range", 100},
    {"lightness_feather", 0}, {"denoise", 0},              {"blur", 0},                 {"hue_shift", 0},
    {"saturation_adjustment", 0}, {"lightness_adjustment", 0},
};

tavik_hsl_secondary_parameters read_parameters(mlt_filter filter) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    double v[14];
    for (int i = 0; i < 14; ++i) v[i] = mlt_properties_get_double(properties, kProperties[i].name);
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13]};
}

void free_workspace(void* workspace) {
    tavik_hsl_secondary_workspace_free(static_cast<tavik_hsl_secondary_workspace*>(workspace));
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_hsl_secondary_parameters block = read_parameters(filter);
    if (tavik_hsl_secondary_validate(&block) != 0) {
        return 1;
    }
    if (tavik_hsl_secondary_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    if (block.denoise > 0.0 || block.blur > 0.0) {
        auto* workspace = static_cast<tavik_hsl_secondary_workspace*>(filter->child);
        mlt_service_lock(MLT_FILTER_SERVICE(filter));
        const int status =
            deep ? hsl_secondary_rgba64_sliced(reinterpret_cast<uint16_t*>(*image), *width, *height,
                                                              *width * 8, &block, workspace,
                                                              run_sliced_pass)
                 : hsl_secondary_rgba_sliced(*image, *width, *height, *width * 4, &block, workspace,
                                                            run_sliced_pass);
        mlt_service_unlock(MLT_FILTER_SERVICE(filter));
        return status;
    }
    return run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_hsl_secondary_rgba(rows, w, count, stride, &block, nullptr);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_hsl_secondary_rgba64(rows, w, count, stride, &block, nullptr);
        });
}

int hsl_secondary_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const tavik_hsl_secondary_parameters block = read_parameters(filter);
    op->kind = kGpuOpKindHslSecondary;
    store_block(op, block);
    if (tavik_hsl_secondary_validate(&block) != 0) {
        return 1;
    }
    if (!tavik_hsl_secondary_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

// The filter's mask planes may be busy with another frame: a plan brings
// its own.
int hsl_secondary_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_hsl_secondary_parameters block = block_at<tavik_hsl_secondary_parameters>(op);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    tavik_hsl_secondary_workspace* workspace = tavik_hsl_secondary_workspace_new();
    if (workspace == nullptr) {
        return 1;
    }
    const int status = tavik_hsl_secondary_rgba64(pixels, width, height, width * 8, &block, workspace);
    tavik_hsl_secondary_workspace_free(workspace);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.hsl_secondary", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_hsl_secondary = {
    kServiceNames,
    kGpuOpKindHslSecondary,
    filter_get_image,
    hsl_secondary_operation,
    hsl_secondary_apply_cpu,
    nullptr,
};

void* tavik_hsl_secondary_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter =
        with_state<free_workspace>(new_video_filter<filter_get_image>(), tavik_hsl_secondary_workspace_new());
    if (filter == nullptr) {
        return nullptr;
    }
    for (const Property& property : kProperties) {
        mlt_properties_set_double(MLT_FILTER_PROPERTIES(filter), property.name, property.fallback);
    }
    return filter;
}

} // extern "C"
