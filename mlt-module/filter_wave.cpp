// tavik.wave: columns shifted by a sine, as an MLT filter and a plan
// operation. The picture is read from the image below and rendered into a
// new image that replaces it.
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "wave_pixels.hpp"

#include <cstdlib>
#include <cstring>

namespace {

using namespace tavik::module;

tavik_wave_parameters parameters_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    return {at.animated("amplitude"),
            at.animated("frequency")};
}

struct WaveJob {
    const tavik_wave_context* context;
    uint8_t* destination;
    int stride;
};

int wave_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const WaveJob*>(cookie);
    return tavik_wave_process_rows(job->context, job->destination, job->stride, first, count);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_wave_parameters parameters = parameters_for_frame(filter, frame);
    if (tavik_wave_validate(&parameters) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0 || parameters.amplitude == 0.0) {
        return fetched;
    }
    const bool wide = *format == static_cast<mlt_image_format>(kFormatRgba64);
    const int64_t stride = static_cast<int64_t>(*width) * (wide ? 8 : 4);
    if (stride * *height > 0x7fffffff) {
        return 1;
    }
    const int size = static_cast<int>(stride * *height);
    auto* destination = static_cast<uint8_t*>(mlt_pool_alloc(size));
    if (destination == nullptr) {
        return 1;
    }
    tavik_wave_context* context =
        tavik_wave_context_new(*image, *width, *height, static_cast<int>(stride), wide ? 1 : 0, &parameters);
    WaveJob job{context, destination, static_cast<int>(stride)};
    const int status = context != nullptr ? run_row_slices_erased(*height, wave_rows, &job) : 1;
    tavik_wave_context_free(context);
    if (status != 0) {
        mlt_pool_release(destination);
        return 1;
    }
    *image = destination;
    return mlt_frame_set_image(frame, destination, size, mlt_pool_release);
}

int wave_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_wave_parameters parameters = parameters_for_frame(filter, frame);
    op->kind = kGpuOpKindWave;
    store_block(op, parameters);
    if (parameters.amplitude != 0.0) {
        *active = 1;
    }
    return tavik_wave_validate(&parameters);
}

int wave_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_wave_parameters parameters = block_at<tavik_wave_parameters>(op);
    if (width < 1 || height < 1 || width > kMaxWidthRgba64) {
        return 1;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 8;
    auto* copy = static_cast<uint16_t*>(std::malloc(bytes));
    if (copy == nullptr) {
        return 1;
    }
    std::memcpy(copy, pixels, bytes);
    const int status = tavik_wave_rgba64(copy, width, height, width * 8, pixels, width * 8, &parameters);
    std::free(copy);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.wave", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_wave = {
    kServiceNames,
    kGpuOpKindWave,
    filter_get_image,
    wave_operation,
    wave_apply_cpu,
    nullptr,
};

void* tavik_wave_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("amplitude", 10.0),
        double_default("frequency", 2.0),
    });
}

} // extern "C"
