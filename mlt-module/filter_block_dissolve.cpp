// tavik.block_dissolve: blocks turn transparent as completion rises, as an
// MLT filter and a plan operation.
#include "block_dissolve_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstring>

namespace {

using namespace tavik::module;

// Reads the animated properties; 1 when a block size breaks its rule or the
// parameters are invalid.
int parameters_for_frame(mlt_filter filter, mlt_frame frame, tavik_block_dissolve_parameters* out) {
    const FrameProperties at(filter, frame);
    if (!block_dissolve_round_size(
            at.animated("block_width"), &out->block_width) ||
        !block_dissolve_round_size(
            at.animated("block_height"), &out->block_height)) {
        return 1;
    }
    out->completion = at.animated("completion");
    return tavik_block_dissolve_validate(out);
}

struct DissolveJob {
    uint8_t* pixels;
    bool wide;
    int width;
    tavik_block_dissolve_parameters parameters;
};

int process_slice(void* cookie, int first, int count) {
    const auto* job = static_cast<const DissolveJob*>(cookie);
    if (job->wide) {
        auto* rows = reinterpret_cast<uint16_t*>(job->pixels) + static_cast<ptrdiff_t>(first) * job->width * 4;
        return tavik_block_dissolve_rgba64(rows, job->width, count, job->width * 8, first, &job->parameters);
    }
    uint8_t* rows = job->pixels + static_cast<ptrdiff_t>(first) * job->width * 4;
    return tavik_block_dissolve_rgba(rows, job->width, count, job->width * 4, first, &job->parameters);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_block_dissolve_parameters parameters{};
    if (parameters_for_frame(filter, frame, &parameters) != 0) {
        return 1;
    }
    if (parameters.completion == 0.0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    DissolveJob job{*image, *format == static_cast<mlt_image_format>(kFormatRgba64), *width,
                    parameters};
    return run_row_slices_erased(*height, process_slice, &job);
}

int block_dissolve_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_block_dissolve_parameters parameters{};
    const int status = parameters_for_frame(filter, frame, &parameters);
    op->kind = kGpuOpKindBlockDissolve;
    store_block(op, parameters);
    if (status == 0 && parameters.completion != 0.0) {
        *active = 1;
    }
    return status;
}

int block_dissolve_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_block_dissolve_parameters parameters = block_at<tavik_block_dissolve_parameters>(op);
    return tavik_block_dissolve_rgba64(pixels, width, height, width * 8, 0, &parameters);
}

constexpr const char* kServiceNames[] = {"tavik.block_dissolve", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_block_dissolve = {
    kServiceNames,
    kGpuOpKindBlockDissolve,
    filter_get_image,
    block_dissolve_operation,
    block_dissolve_apply_cpu,
    nullptr,
};

void* tavik_block_dissolve_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("block_width", 16.0),
        double_default("block_height", 16.0),
        double_default("completion", 0.0),
    });
}

} // extern "C"
