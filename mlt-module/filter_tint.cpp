// tavik.tint: luma onto a two-colour gradient, as an MLT filter and a plan
// operation.
#include "filter_skeleton.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"
#include "tint_pixels.hpp"

namespace {

using namespace tavik::module;

// Colours are plain integers on the filter.
bool tint_for_frame(mlt_filter filter, mlt_frame frame, tavik_tint_parameters* block) {
    const FrameProperties at(filter, frame);
    if (!read_byte_properties(at.properties, {"black_r", "black_g", "black_b", "white_r", "white_g", "white_b"},
                              {&block->black_r, &block->black_g, &block->black_b, &block->white_r, &block->white_g,
                               &block->white_b})) {
        return false;
    }
    block->amount = at.animated("amount");
    return true;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_tint_parameters block{};
    if (!tint_for_frame(filter, frame, &block)) {
        return 1;
    }
    if (tavik_tint_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_tint_validate(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    return run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) { return tavik_tint_rgba(rows, w, count, stride, &block); },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_tint_rgba64(rows, w, count, stride, &block);
        });
}

int tint_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_tint_parameters block{};
    op->kind = kGpuOpKindTint;
    if (!tint_for_frame(filter, frame, &block) || tavik_tint_validate(&block) != 0) {
        return 1;
    }
    store_block(op, block);
    if (!tavik_tint_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.tint", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_tint = {
    kServiceNames,
    tavik::module::kGpuOpKindTint,
    filter_get_image,
    tint_operation,
    tavik::module::apply_block_rgba64<tavik_tint_parameters, tavik_tint_rgba64>,
    nullptr,
};

void* tavik_tint_init(mlt_profile, mlt_service_type, const char*, const void*) {
    using namespace tavik::module;
    return new_video_filter<filter_get_image>({
        int_default("black_r", 0),
        int_default("black_g", 0),
        int_default("black_b", 0),
        int_default("white_r", 255),
        int_default("white_g", 255),
        int_default("white_b", 255),
        double_default("amount", 1.0),
    });
}

} // extern "C"
