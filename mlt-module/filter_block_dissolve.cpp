// tavik.block_dissolve: blocks turn transparent as completion rises, as an
// MLT filter and a plan operation.
#include "block_dissolve_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstring>

namespace {

// Reads the animated properties; 1 when a block size breaks its rule or the
// parameters are invalid.
int parameters_for_frame(mlt_filter filter, mlt_frame frame, tavik_block_dissolve_parameters* out) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    if (!tavik::module::block_dissolve_round_size(
            mlt_properties_anim_get_double(properties, "block_width", position, length), &out->block_width) ||
        !tavik::module::block_dissolve_round_size(
            mlt_properties_anim_get_double(properties, "block_height", position, length), &out->block_height)) {
        return 1;
    }
    out->completion = mlt_properties_anim_get_double(properties, "completion", position, length);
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
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    DissolveJob job{*image, *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64), *width,
                    parameters};
    return tavik::module::run_row_slices_erased(*height, process_slice, &job);
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int block_dissolve_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_block_dissolve_parameters parameters{};
    const int status = parameters_for_frame(filter, frame, &parameters);
    op->kind = tavik::module::kGpuOpKindBlockDissolve;
    std::memcpy(op->parameters, &parameters, sizeof parameters);
    if (status == 0 && parameters.completion != 0.0) {
        *active = 1;
    }
    return status;
}

int block_dissolve_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_block_dissolve_parameters parameters;
    std::memcpy(&parameters, op->parameters, sizeof parameters);
    return tavik_block_dissolve_rgba64(pixels, width, height, width * 8, 0, &parameters);
}

constexpr const char* kServiceNames[] = {"tavik.block_dissolve", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_block_dissolve = {
    kServiceNames, tavik::module::kGpuOpKindBlockDissolve, filter_get_image, block_dissolve_operation,
    block_dissolve_apply_cpu, nullptr,
};

void* tavik_block_dissolve_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "block_width", 16.0);
    mlt_properties_set_double(properties, "block_height", 16.0);
    mlt_properties_set_double(properties, "completion", 0.0);
    return filter;
}

} // extern "C"
