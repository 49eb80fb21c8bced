// tavik.posterize: per-channel quantisation as an MLT filter and a plan
// operation.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "posterize_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstring>

namespace {

int levels_of(mlt_filter filter) { return mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "levels"); }

struct PosterizeJob {
    uint8_t* pixels;
    bool wide;
    int width;
    int levels;
};

int posterize_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const PosterizeJob*>(cookie);
    if (job->wide) {
        auto* pixels = reinterpret_cast<uint16_t*>(job->pixels) + static_cast<ptrdiff_t>(first) * job->width * 4;
        return tavik_posterize_rgba64(pixels, job->width, count, job->width * 8, job->levels);
    }
    uint8_t* pixels = job->pixels + static_cast<ptrdiff_t>(first) * job->width * 4;
    return tavik_posterize_rgba(pixels, job->width, count, job->width * 4, job->levels);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const int levels = levels_of(filter);
    if (tavik_posterize_validate(levels) != 0) {
        return 1;
    }
    if (levels == 256 && tavik::module::mlt_working_format_for(*format) == tavik::module::kFormatRgba) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    PosterizeJob job{*image, *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64), *width, levels};
    tavik::module::run_row_slices_erased(*height, posterize_rows, &job);
    return 0;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int posterize_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const int32_t levels = levels_of(filter);
    op->kind = tavik::module::kGpuOpKindPosterize;
    std::memcpy(op->parameters, &levels, sizeof levels);
    *active = 1;
    return tavik_posterize_validate(levels);
}

int posterize_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    int32_t levels;
    std::memcpy(&levels, op->parameters, sizeof levels);
    return tavik_posterize_rgba64(pixels, width, height, width * 8, levels);
}

constexpr const char* kServiceNames[] = {"tavik.posterize", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_posterize = {
    kServiceNames, tavik::module::kGpuOpKindPosterize, filter_get_image, posterize_operation, posterize_apply_cpu,
    nullptr,
};

void* tavik_posterize_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "levels", 4);
    return filter;
}

} // extern "C"
