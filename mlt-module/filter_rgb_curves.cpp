// tavik.rgb_curves: master and per-channel curves as an MLT filter and a
// plan operation. The folded table is cached on the filter, rebuilt only
// when a curve text changes, and shared by reference with frames and plans.
#include "curve_text.hpp"
#include "filter_skeleton.hpp"
#include "rgb_curves_pixels.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

using namespace tavik::module;

constexpr const char* kCurveNames[4] = {"master", "red", "green", "blue"};

struct RgbCurvesState {
    tavik_rgb_curves_table* table = nullptr; // none for identity curves
    std::array<std::string, 4> texts;
    bool valid = false;
};

void free_state(void* state) {
    auto* cache = static_cast<RgbCurvesState*>(state);
    tavik_rgb_curves_table_release(cache->table);
    delete cache;
}

// Brings the cache up to date and hands out a new reference to its table
// (none for identity curves). False when a text is missing or bad; the
// previous cache then stays as it was.
bool current_table(mlt_filter filter, tavik_rgb_curves_table** out) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    auto* state = static_cast<RgbCurvesState*>(filter->child);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    const char* texts[4];
    bool unchanged = state->valid;
    for (int i = 0; i < 4; ++i) {
        texts[i] = mlt_properties_get(properties, kCurveNames[i]);
        if (texts[i] == nullptr) {
            mlt_service_unlock(MLT_FILTER_SERVICE(filter));
            return false;
        }
        unchanged = unchanged && state->texts[i] == texts[i];
    }
    if (!unchanged) {
        const std::unique_ptr<tavik_rgb_curves> curves(new (std::nothrow) tavik_rgb_curves);
        bool parsed = curves != nullptr && parse_curve_text(texts[0], curves->master) &&
                      parse_curve_text(texts[1], curves->red) &&
                      parse_curve_text(texts[2], curves->green) &&
                      parse_curve_text(texts[3], curves->blue) &&
                      tavik_rgb_curves_validate(curves.get()) == 0;
        tavik_rgb_curves_table* built = nullptr;
        if (parsed && tavik_rgb_curves_is_identity(curves.get()) == 0) {
            built = tavik_rgb_curves_table_new(curves.get());
            parsed = built != nullptr;
        }
        if (!parsed) {
            mlt_service_unlock(MLT_FILTER_SERVICE(filter));
            return false;
        }
        tavik_rgb_curves_table_release(state->table);
        state->table = built;
        for (int i = 0; i < 4; ++i) state->texts[i] = texts[i];
        state->valid = true;
    }
    tavik_rgb_curves_table_retain(state->table);
    *out = state->table;
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return true;
}

void release_table(void* table) { tavik_rgb_curves_table_release(static_cast<tavik_rgb_curves_table*>(table)); }

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_rgb_curves_table* table = nullptr;
    if (!current_table(filter, &table)) {
        return 1;
    }
    if (table == nullptr) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    int status = fetch_working_image(frame, image, format, width, height);
    if (status == 0) {
        status = run_sliced_kernel(
            *image, *format, *width, *height,
            [&](uint8_t* rows, int w, int count, int stride) {
                return tavik_rgb_curves_rgba(rows, w, count, stride, table);
            },
            [&](uint16_t* rows, int w, int count, int stride) {
                return tavik_rgb_curves_rgba64(rows, w, count, stride, table);
            });
    }
    tavik_rgb_curves_table_release(table);
    return status;
}

int rgb_curves_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    op->kind = kGpuOpKindRgbCurves;
    tavik_rgb_curves_table* table = nullptr;
    if (!current_table(filter, &table)) {
        return 1;
    }
    if (table == nullptr) {
        return 0;
    }
    return store_shared_table(filter, frame, "_tavik.rgb_curves", op, table, release_table, active);
}

constexpr const char* kServiceNames[] = {"tavik.rgb_curves", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_rgb_curves = {
    kServiceNames,
    kGpuOpKindRgbCurves,
    filter_get_image,
    rgb_curves_operation,
    apply_shared_rgba64<tavik_rgb_curves_table, tavik_rgb_curves_rgba64>,
    nullptr,
};

void* tavik_rgb_curves_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return with_state<free_state>(new_video_filter<filter_get_image>(), new (std::nothrow) RgbCurvesState);
}

} // extern "C"
