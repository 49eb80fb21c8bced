// tavik.vignette: the cos^4 fall-off as an MLT filter and a plan operation.
// The service caches its map; frames of one service run one at a time so the
// cached map is never replaced under a running band.
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "vignette_pixels.hpp"

#include <cstddef>
#include <cstring>

namespace {

using namespace tavik::module;

struct VignetteOperation {
    tavik_vignette_parameters parameters;
    double pixel_aspect;
};

VignetteOperation vignette_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    VignetteOperation out{};
    out.parameters.amount = at.animated("amount");
    out.parameters.midpoint = at.animated("midpoint");
    out.parameters.roundness = at.animated("roundness");
    out.parameters.feather = at.animated("feather");
    out.pixel_aspect = frame_sar(filter, frame);
    return out;
}

struct BandJob {
    uint8_t* pixels;
    bool wide;
    int width;
    const tavik_vignette_map* map;
};

int vignette_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const BandJob*>(cookie);
    if (job->wide) {
        auto* pixels = reinterpret_cast<uint16_t*>(job->pixels) + static_cast<ptrdiff_t>(first) * job->width * 4;
        return tavik_vignette_rgba64(pixels, job->width, count, job->width * 8, first, job->map);
    }
    uint8_t* pixels = job->pixels + static_cast<ptrdiff_t>(first) * job->width * 4;
    return tavik_vignette_rgba(pixels, job->width, count, job->width * 4, first, job->map);
}

void free_map(void* map) { tavik_vignette_map_free(static_cast<tavik_vignette_map*>(map)); }

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const VignetteOperation v = vignette_for_frame(filter, frame);
    if (tavik_vignette_is_identity(&v.parameters) != 0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_vignette_validate(&v.parameters, v.pixel_aspect) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool wide = *format == static_cast<mlt_image_format>(kFormatRgba64);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    auto* map = static_cast<tavik_vignette_map*>(filter->child);
    if (tavik_vignette_map_matches(map, *width, *height, &v.parameters, v.pixel_aspect) == 0) {
        tavik_vignette_map* fresh = tavik_vignette_map_new(*width, *height, &v.parameters, v.pixel_aspect);
        if (fresh == nullptr) {
            mlt_service_unlock(MLT_FILTER_SERVICE(filter));
            return 1;
        }
        tavik_vignette_map_free(map);
        filter->child = map = fresh;
    }
    BandJob job{*image, wide, *width, map};
    const int status = run_row_slices_erased(*height, vignette_rows, &job);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

int vignette_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const VignetteOperation v = vignette_for_frame(filter, frame);
    op->kind = kGpuOpKindVignette;
    store_block(op, v);
    if (tavik_vignette_is_identity(&v.parameters) == 0) {
        *active = 1;
    }
    return tavik_vignette_validate(&v.parameters, v.pixel_aspect);
}

int vignette_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const VignetteOperation v = block_at<VignetteOperation>(op);
    tavik_vignette_map* map = tavik_vignette_map_new(width, height, &v.parameters, v.pixel_aspect);
    if (map == nullptr) {
        return 1;
    }
    const int status = tavik_vignette_rgba64(pixels, width, height, width * 8, 0, map);
    tavik_vignette_map_free(map);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.vignette", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_vignette = {
    kServiceNames,
    kGpuOpKindVignette,
    filter_get_image,
    vignette_operation,
    vignette_apply_cpu,
    nullptr,
};

void* tavik_vignette_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->close = close_freeing<free_map>;
    init_profile_sar(filter, profile);
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "amount", 0.0);
    mlt_properties_set_double(properties, "midpoint", 0.5);
    mlt_properties_set_double(properties, "roundness", 0.5);
    mlt_properties_set_double(properties, "feather", 0.5);
    return filter;
}

} // extern "C"
