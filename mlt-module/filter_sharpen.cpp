// tavik.sharpen: the unsharp mask as an MLT filter and a plan operation.
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "sharpen_pixels.hpp"
#include "widened_copy.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

int profile_colorspace(mlt_filter filter) {
    mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
    return profile != nullptr ? profile->colorspace : 601;
}

tavik_sharpen_parameters parameters_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    tavik_sharpen_parameters parameters{};
    parameters.amount =
        sharpen_clamp_amount(at.animated("amount"));
    parameters.linear_working = at.integer("linear_working") != 0 ? 1 : 0;
    parameters.colorspace = profile_colorspace(filter);
    return parameters;
}

// Runs the worker the parameters select on a 16-bit RGBA image.
int sharpen_rgba64(tavik_sharpen_worker* worker, uint16_t* pixels, int width, int height,
                   const tavik_sharpen_parameters& p) {
    if (p.linear_working != 0) {
        return tavik_sharpen_worker_rgba64(worker, pixels, width, height, width * 8, p.amount);
    }
    return tavik_sharpen_worker_rgba64_luma(worker, pixels, width, height, width * 8, p.colorspace, p.amount);
}

// MLT 7.12 carries no rgba64: the 8-bit image is sharpened on a widened
// copy.
int sharpen_rgba(tavik_sharpen_worker* worker, uint8_t* pixels, int width, int height,
                 const tavik_sharpen_parameters& p) {
    auto kernel = [&](uint16_t* wide) { return sharpen_rgba64(worker, wide, width, height, p); };
    return run_on_widened_copy(pixels, width, height, kernel);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_sharpen_parameters parameters = parameters_for_frame(filter, frame);
    if (sharpen_amount_q16(parameters.amount) == 0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    *format = static_cast<mlt_image_format>(kFormatRgba64);
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    if (*width >= (1 << 30)) {
        return 1;
    }
    auto* context = static_cast<tavik_sharpen_context*>(filter->child);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    tavik_sharpen_worker* worker = tavik_sharpen_context_acquire(context);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    if (worker == nullptr) {
        return 1;
    }
    int status = 1;
    if (*format == static_cast<mlt_image_format>(kFormatRgba64)) {
        status = sharpen_rgba64(worker, reinterpret_cast<uint16_t*>(*image), *width, *height, parameters);
    } else if (*format == static_cast<mlt_image_format>(kFormatRgba)) {
        status = sharpen_rgba(worker, *image, *width, *height, parameters);
    }
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    tavik_sharpen_context_release(worker);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

void free_context(void* context) { tavik_sharpen_context_free(static_cast<tavik_sharpen_context*>(context)); }

// The filter's own workers run their passes on MLT's slice pool.
tavik_sharpen_context* new_context() {
    tavik_sharpen_context* context = tavik_sharpen_context_new();
    if (context != nullptr) {
        tavik_sharpen_context_set_runner(context, run_sliced_pass);
    }
    return context;
}

int sharpen_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_sharpen_parameters parameters = parameters_for_frame(filter, frame);
    op->kind = kGpuOpKindSharpen;
    store_block(op, parameters);
    if (sharpen_amount_q16(parameters.amount) != 0) {
        *active = 1;
    }
    return 0;
}

int sharpen_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_sharpen_parameters parameters = block_at<tavik_sharpen_parameters>(op);
    tavik_sharpen_context* context = tavik_sharpen_context_new();
    tavik_sharpen_worker* worker = tavik_sharpen_context_acquire(context);
    const int status = worker != nullptr ? sharpen_rgba64(worker, pixels, width, height, parameters) : 1;
    tavik_sharpen_context_release(worker);
    tavik_sharpen_context_free(context);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.sharpen", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_sharpen = {
    kServiceNames,
    kGpuOpKindSharpen,
    filter_get_image,
    sharpen_operation,
    sharpen_apply_cpu,
    nullptr,
};

void* tavik_sharpen_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return with_state<free_context>(new_video_filter<filter_get_image>({
                                        double_default("amount", 1.0),
                                        int_default("linear_working", 0),
                                    }),
                                    new_context());
}

} // extern "C"
