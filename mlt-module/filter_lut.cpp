// tavik.lut: a `.cube` lookup table as an MLT filter and a plan operation.
// The table is loaded once per path and shared by reference.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "lut_pixels.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstring>
#include <string>

namespace {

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
    int status = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (status == 0) {
        status = tavik::module::run_sliced_kernel(
            *image, *format, *width, *height,
            [&](uint8_t* rows, int w, int count, int stride) { return tavik_lut_rgba(rows, w, count, stride, lut); },
            [&](uint16_t* rows, int w, int count, int stride) {
                return tavik_lut_rgba64(rows, w, count, stride, lut);
            });
    }
    tavik_lut_release(lut);
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int lut_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    op->kind = tavik::module::kGpuOpKindLut;
    tavik_lut* lut = current_lut(filter);
    if (lut == nullptr) {
        return 1;
    }
    std::memcpy(op->parameters, &lut, sizeof lut);
    // The frame owns this reference: the operation lives as long as the
    // frame's plan does.
    if (!tavik::module::attach_to_frame(frame, "_tavik.lut", filter, lut, release_lut)) {
        return 1;
    }
    *active = 1;
    return 0;
}

int lut_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_lut* lut = nullptr;
    std::memcpy(&lut, op->parameters, sizeof lut);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_lut_rgba64(pixels, width, height, width * 8, lut);
}

void filter_close(mlt_filter filter) { tavik::module::close_filter_with_state(filter, free_cache); }

constexpr const char* kServiceNames[] = {"tavik.lut", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_lut = {
    kServiceNames, tavik::module::kGpuOpKindLut, filter_get_image, lut_operation, lut_apply_cpu, nullptr,
};

void* tavik_lut_init(mlt_profile, mlt_service_type, const char*, const void* argument) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->child = new LutCache;
    filter->close = filter_close;
    filter->process = filter_process;
    if (argument != nullptr) {
        mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "path", static_cast<const char*>(argument));
    }
    return filter;
}

} // extern "C"
