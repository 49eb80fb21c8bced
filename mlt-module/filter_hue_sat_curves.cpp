// tavik.hue_sat_curves: the five HSL curves as an MLT filter and a plan
// operation. The grid is cached on the filter and rebuilt only when a curve
// text changes; one frame at a time reads it under the service lock.
#include "curve_text.hpp"
#include "filter_skeleton.hpp"
#include "hue_sat_curves_pixels.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <array>
#include <cstring>
#include <new>
#include <string>

namespace {

using namespace tavik::module;

constexpr const char* kCurveNames[5] = {"hue_vs_sat", "hue_vs_hue", "hue_vs_luma", "luma_vs_sat", "sat_vs_sat"};

struct HueSatState {
    tavik_hue_sat_curves curves{};
    tavik_hue_sat_curves_cube* cube = nullptr; // none for identity curves
    std::array<std::string, 5> texts;
    bool valid = false;
};

void free_state(void* state) {
    auto* cache = static_cast<HueSatState*>(state);
    tavik_hue_sat_curves_cube_release(cache->cube);
    delete cache;
}

// Brings the cache up to date; false when a text is missing or bad, the
// previous cache then staying as it was. Called under the service lock.
bool refresh_lut(mlt_filter filter, HueSatState* state) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const char* texts[5];
    bool unchanged = state->valid;
    for (int i = 0; i < 5; ++i) {
        texts[i] = mlt_properties_get(properties, kCurveNames[i]);
        if (texts[i] == nullptr) {
            return false;
        }
        unchanged = unchanged && state->texts[i] == texts[i];
    }
    if (unchanged) {
        return true;
    }
    tavik_hue_sat_curves curves;
    float* targets[5] = {curves.hue_vs_sat, curves.hue_vs_hue, curves.hue_vs_luma, curves.luma_vs_sat,
                         curves.sat_vs_sat};
    for (int i = 0; i < 5; ++i) {
        if (!parse_unit_curve_text(texts[i], targets[i])) {
            return false;
        }
    }
    tavik_hue_sat_curves_cube* built = nullptr;
    if (tavik_hue_sat_curves_is_identity(&curves) == 0) {
        built = tavik_hue_sat_curves_cube_new(&curves);
        if (built == nullptr) {
            return false;
        }
    }
    tavik_hue_sat_curves_cube_release(state->cube);
    state->cube = built;
    state->curves = curves;
    for (int i = 0; i < 5; ++i) state->texts[i] = texts[i];
    state->valid = true;
    return true;
}

void release_cube(void* cube) { tavik_hue_sat_curves_cube_release(static_cast<tavik_hue_sat_curves_cube*>(cube)); }

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    auto* state = static_cast<HueSatState*>(filter->child);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    int status = 1;
    if (refresh_lut(filter, state)) {
        if (state->cube == nullptr) {
            status = mlt_frame_get_image(frame, image, format, width, height, writable);
        } else {
            status = fetch_working_image(frame, image, format, width, height);
            if (status == 0) {
                const tavik_hue_sat_curves_cube* cube = state->cube;
                status = run_sliced_kernel(
                    *image, *format, *width, *height,
                    [&](uint8_t* rows, int w, int count, int stride) {
                        return tavik_hue_sat_curves_rgba_cube(rows, w, count, stride, cube);
                    },
                    [&](uint16_t* rows, int w, int count, int stride) {
                        return tavik_hue_sat_curves_rgba64_cube(rows, w, count, stride, cube);
                    });
            }
        }
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

int hue_sat_curves_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    op->kind = kGpuOpKindHueSatCurves;
    auto* state = static_cast<HueSatState*>(filter->child);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    const bool fresh = refresh_lut(filter, state);
    tavik_hue_sat_curves_cube* cube = fresh ? state->cube : nullptr;
    tavik_hue_sat_curves_cube_retain(cube);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    if (!fresh) {
        return 1;
    }
    if (cube == nullptr) {
        return 0;
    }
    return store_shared_table(filter, frame, "_tavik.hue_sat_curves", op, cube, release_cube, active);
}

constexpr const char* kServiceNames[] = {"tavik.hue_sat_curves", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_hue_sat_curves = {
    kServiceNames,
    kGpuOpKindHueSatCurves,
    filter_get_image,
    hue_sat_curves_operation,
    apply_shared_rgba64<tavik_hue_sat_curves_cube, tavik_hue_sat_curves_rgba64_cube>,
    nullptr,
};

void* tavik_hue_sat_curves_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return with_state<free_state>(new_video_filter<filter_get_image>(), new (std::nothrow) HueSatState);
}

} // extern "C"
