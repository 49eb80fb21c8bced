// tavik.gaussian_blur: the recursive Gaussian blur as an MLT filter and a
// plan operation.
#include "filter_skeleton.hpp"
#include "gaussian_blur_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

using namespace tavik::module;

tavik_gaussian_blur coefficients_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    return tavik_gaussian_blur_for_sigma(at.animated("sigma"));
}

// The float scratch of one frame. A 1080p frame's 33 MB is past malloc's
// mapping threshold, so a fresh block would be mapped and faulted in page by
// page on every frame; MLT's pool hands back the block of the last frame.
// Pictures too large for the pool's int sizes, and callers outside a started
// MLT (whose pool gives nothing), take the heap.
class Scratch {
public:
    Scratch(int width, int height) {
        const auto pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        if (pixels > std::numeric_limits<size_t>::max() / 16) {
            return;
        }
        const auto bytes = static_cast<size_t>(pixels) * 16;
        if (bytes <= static_cast<size_t>(std::numeric_limits<int>::max())) {
            floats_ = static_cast<float*>(mlt_pool_alloc(static_cast<int>(bytes)));
            pooled_ = floats_ != nullptr;
        }
        if (floats_ == nullptr) {
            floats_ = static_cast<float*>(std::malloc(bytes));
        }
    }
    ~Scratch() {
        if (pooled_) {
            mlt_pool_release(floats_);
        } else {
            std::free(floats_);
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    float* floats() const { return floats_; }

private:
    float* floats_ = nullptr;
    bool pooled_ = false;
};

struct BlurJob {
    uint8_t* pixels;
    bool wide;
    int width;
    int height;
    float* scratch;
    tavik_gaussian_blur coefficients;
};

int blur_rows(void* cookie, int first, int count) {
    auto* job = static_cast<BlurJob*>(cookie);
    if (job->wide) {
        gaussian_blur_load_rgba64(reinterpret_cast<uint16_t*>(job->pixels), job->width, job->width * 8,
                                                 first, first + count, job->scratch);
    } else {
        gaussian_blur_load_rgba(job->pixels, job->width, job->width * 4, first, first + count,
                                               job->scratch);
    }
    tavik_gaussian_blur_rows(job->scratch, job->width, first, first + count, &job->coefficients);
    return 0;
}

int blur_columns(void* cookie, int first, int count) {
    auto* job = static_cast<BlurJob*>(cookie);
    if (job->wide) {
        gaussian_blur_columns_store_rgba64(job->scratch, reinterpret_cast<uint16_t*>(job->pixels), job->width,
                                           job->height, job->width * 8, first, first + count, &job->coefficients);
    } else {
        gaussian_blur_columns_store_rgba(job->scratch, job->pixels, job->width, job->height, job->width * 4, first,
                                         first + count, &job->coefficients);
    }
    return 0;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_gaussian_blur coefficients = coefficients_for_frame(filter, frame);
    if (tavik_gaussian_blur_is_identity(&coefficients) != 0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const Scratch scratch(*width, *height);
    BlurJob job{*image, *format == static_cast<mlt_image_format>(kFormatRgba64), *width, *height, scratch.floats(),
                coefficients};
    if (job.scratch == nullptr) {
        return 1;
    }
    // Each stage reads what the previous one wrote across slice borders, so
    // the stages run one after another.
    run_row_slices_erased(job.height, blur_rows, &job);
    run_row_slices_erased(job.width, blur_columns, &job);
    return 0;
}

int gaussian_blur_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_gaussian_blur coefficients = coefficients_for_frame(filter, frame);
    op->kind = kGpuOpKindGaussianBlur;
    store_block(op, coefficients);
    if (tavik_gaussian_blur_is_identity(&coefficients) == 0) {
        *active = 1;
    }
    return 0;
}

int gaussian_blur_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_gaussian_blur coefficients = block_at<tavik_gaussian_blur>(op);
    const Scratch scratch(width, height);
    if (scratch.floats() == nullptr || width > kMaxWidthRgba64) {
        return 1;
    }
    return tavik_gaussian_blur_rgba64(pixels, width, height, width * 8, &coefficients, scratch.floats());
}

constexpr const char* kServiceNames[] = {"tavik.gaussian_blur", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_gaussian_blur = {
    kServiceNames,
    kGpuOpKindGaussianBlur,
    filter_get_image,
    gaussian_blur_operation,
    gaussian_blur_apply_cpu,
    nullptr,
};

void* tavik_gaussian_blur_init(mlt_profile, mlt_service_type, const char*, const void* arg) {
    mlt_filter filter = new_video_filter<filter_get_image>();
    if (filter == nullptr) {
        return nullptr;
    }
    const auto* sigma = static_cast<const char*>(arg);
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "sigma", sigma != nullptr && *sigma != '\0' ? sigma : "0");
    return filter;
}

} // extern "C"
