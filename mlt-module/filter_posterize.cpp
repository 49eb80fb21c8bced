// tavik.posterize: per-channel quantisation as an MLT filter and a plan
// operation.
#include "filter_skeleton.hpp"
#include "posterize_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstring>

namespace {

using namespace tavik::module;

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
    if (levels == 256 && mlt_working_format_for(*format) == kFormatRgba) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    PosterizeJob job{*image, *format == static_cast<mlt_image_format>(kFormatRgba64), *width, levels};
    run_row_slices_erased(*height, posterize_rows, &job);
    return 0;
}

int posterize_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const int32_t levels = levels_of(filter);
    op->kind = kGpuOpKindPosterize;
    store_block(op, levels);
    *active = 1;
    return tavik_posterize_validate(levels);
}

int posterize_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const int32_t levels = block_at<int32_t>(op);
    return tavik_posterize_rgba64(pixels, width, height, width * 8, levels);
}

constexpr const char* kServiceNames[] = {"tavik.posterize", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_posterize = {
    kServiceNames,
    kGpuOpKindPosterize,
    filter_get_image,
    posterize_operation,
    posterize_apply_cpu,
    nullptr,
};

void* tavik_posterize_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        int_default("levels", 4),
    });
}

} // extern "C"
