// tavik.lut: a `.cube` lookup table as an MLT filter and a plan operation.
// The table is loaded once per path and shared by reference.
#include "filter_skeleton.hpp"
#include "lut_pixels.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstring>
#include <new>
#include <string>

namespace {

using namespace tavik::module;

struct LutCache {
    tavik_lut* lut = nullptr;
    std::string path;
};

void free_cache(void* state) {
    auto* cache = static_cast<LutCache*>(state);
    tavik_lut_release(cache->lut);
    delete cache;
}

// A retained table for the filter's current path, or none. A path that
// fails to load is retried on the next call, and the table of an earlier
// path is never used for it.
tavik_lut* current_lut(mlt_filter filter) {
    const char* path = mlt_properties_get(MLT_FILTER_PROPERTIES(filter), "path");
    if (path == nullptr) {
        return nullptr;
    }
    auto* cache = static_cast<LutCache*>(filter->child);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    if (cache->lut == nullptr || cache->path != path) {
        tavik_lut* loaded = tavik_lut_load(path);
        if (loaded == nullptr) {
            mlt_service_unlock(MLT_FILTER_SERVICE(filter));
            return nullptr;
        }
        tavik_lut_release(cache->lut);
        cache->lut = loaded;
        cache->path = path;
    }
    tavik_lut* lut = cache->lut;
    tavik_lut_retain(lut);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return lut;
}

void release_lut(void* lut) { tavik_lut_release(static_cast<tavik_lut*>(lut)); }

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_lut* lut = current_lut(filter);
    if (lut == nullptr) {
        return 1;
    }
    int status = fetch_working_image(frame, image, format, width, height);
    if (status == 0) {
        status = run_sliced_kernel(
            *image, *format, *width, *height,
            [&](uint8_t* rows, int w, int count, int stride) { return tavik_lut_rgba(rows, w, count, stride, lut); },
            [&](uint16_t* rows, int w, int count, int stride) {
                return tavik_lut_rgba64(rows, w, count, stride, lut);
            });
    }
    tavik_lut_release(lut);
    return status;
}

int lut_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    op->kind = kGpuOpKindLut;
    tavik_lut* lut = current_lut(filter);
    if (lut == nullptr) {
        return 1;
    }
    return store_shared_table(filter, frame, "_tavik.lut", op, lut, release_lut, active);
}

constexpr const char* kServiceNames[] = {"tavik.lut", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_lut = {
    kServiceNames,
    kGpuOpKindLut,
    filter_get_image,
    lut_operation,
    apply_shared_rgba64<tavik_lut, tavik_lut_rgba64>,
    nullptr,
};

void* tavik_lut_init(mlt_profile, mlt_service_type, const char*, const void* argument) {
    mlt_filter filter = with_state<free_cache>(new_video_filter<filter_get_image>(), new (std::nothrow) LutCache);
    if (filter == nullptr) {
        return nullptr;
    }
    if (argument != nullptr) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "path", static_cast<const char*>(argument));
    }
    return filter;
}

} // extern "C"
