// Pulling a frame as a plan, or as an ordinary picture when it has none.
#include "gpu_plan.hpp"
#include "pixel_formats.hpp"

extern "C" {

int tavik_gpu_plan_pull(tavik_gpu_pull_request* request) {
    if (request == nullptr || request->frame == nullptr) {
        return 1;
    }
    request->plan = nullptr;
    const int format = static_cast<int>(request->format);
    if (format == 0 || format == tavik::module::kFormatRgba || format == tavik::module::kFormatRgba64 ||
        format == 12) {
        const int acquired = tavik_gpu_plan_acquire(request->frame, request->width, request->height, &request->plan);
        if (acquired == 2) {
            return 1;
        }
        if (acquired == 0) {
            request->image = nullptr;
            request->format = mlt_image_none;
            request->width = request->plan->output_width;
            request->height = request->plan->output_height;
            return 0;
        }
    }
    if (format == tavik::module::kFormatRgba64) {
        uint16_t* pixels = nullptr;
        const int error =
            tavik::module::fetch_rgba64(request->frame, &pixels, &request->width, &request->height, 0);
        request->image = reinterpret_cast<uint8_t*>(pixels);
        return error;
    }
    return mlt_frame_get_image(request->frame, &request->image, &request->format, &request->width, &request->height,
                               0);
}

} // extern "C"
