// tavik.color_wheels: the three-way colour corrector as an MLT filter and a
// plan operation. 8-bit frames go through a table cached on the filter and
// rebuilt only when the wheels change.
#include "color_wheels_pixels.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstring>
#include <new>

namespace {

using namespace tavik::module;

struct WheelsCache {
    tavik_color_wheels_lut* table = nullptr;
};

void free_cache(void* state) {
    auto* cache = static_cast<WheelsCache*>(state);
    tavik_color_wheels_lut_free(cache->table);
    delete cache;
}

constexpr const char* kAnimated[9] = {
    "shadow_hue",  "shadow_saturation",  "shadow_brightness",  "midtone_hue",         "midtone_saturation",
    "midtone_brightness", "highlight_hue", "highlight_saturation", "highlight_brightness",
};

tavik_color_wheels_parameters color_wheels_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    double values[9];
    for (int i = 0; i < 9; ++i) {
        values[i] = at.animated(kAnimated[i]);
    }
    return {values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8],
            at.integer("linear_working")};
}

// The cached table for `block`, rebuilt when the setting differs; null when
// building fails (the previous table stays). Called under the service lock.
const tavik_color_wheels_lut* cached_table(WheelsCache* cache, const tavik_color_wheels_parameters& block) {
    if (!tavik_color_wheels_lut_matches(cache->table, &block)) {
        tavik_color_wheels_lut* built = tavik_color_wheels_lut_new(&block);
        if (built == nullptr) {
            return nullptr;
        }
        tavik_color_wheels_lut_free(cache->table);
        cache->table = built;
    }
    return cache->table;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_color_wheels_parameters block = color_wheels_for_frame(filter, frame);
    if (tavik_color_wheels_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_color_wheels_prepare(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    // The slices read the cached table, so it may not be replaced under them.
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    const tavik_color_wheels_lut* table = nullptr;
    if (*format != static_cast<mlt_image_format>(kFormatRgba64)) {
        table = cached_table(static_cast<WheelsCache*>(filter->child), block);
        if (table == nullptr) {
            mlt_service_unlock(MLT_FILTER_SERVICE(filter));
            return 1;
        }
    }
    const int status = run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_color_wheels_rgba_lut(rows, w, count, stride, table);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_color_wheels_rgba64(rows, w, count, stride, &block);
        });
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

int color_wheels_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_color_wheels_parameters block = color_wheels_for_frame(filter, frame);
    op->kind = kGpuOpKindColorWheels;
    store_block(op, block);
    if (tavik_color_wheels_prepare(&block) != 0) {
        return 1;
    }
    if (!tavik_color_wheels_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.color_wheels", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_color_wheels = {
    kServiceNames,
    kGpuOpKindColorWheels,
    filter_get_image,
    color_wheels_operation,
    apply_block_rgba64<tavik_color_wheels_parameters, tavik_color_wheels_rgba64>,
    nullptr,
};

void* tavik_color_wheels_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = with_state<free_cache>(new_video_filter<filter_get_image>(), new (std::nothrow) WheelsCache);
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const char* name : kAnimated) {
        mlt_properties_set_double(properties, name, 0.0);
    }
    mlt_properties_set_int(properties, "linear_working", 0);
    return filter;
}

} // extern "C"
