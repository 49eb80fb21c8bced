// tavik.tint: luma onto a two-colour gradient, as an MLT filter and a plan
// operation.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"
#include "tint_pixels.hpp"

#include <cstring>
#include <initializer_list>

namespace {

// Colours are plain integers on the filter; one outside 0..255 is refused
// rather than wrapped into another colour.
bool tint_for_frame(mlt_filter filter, mlt_frame frame, tavik_tint_parameters* block) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    constexpr const char* kNames[6] = {"black_r", "black_g", "black_b", "white_r", "white_g", "white_b"};
    uint8_t* fields[6] = {&block->black_r, &block->black_g, &block->black_b,
                          &block->white_r, &block->white_g, &block->white_b};
    for (int i = 0; i < 6; ++i) {
        const int value = mlt_properties_get_int(properties, kNames[i]);
        if (value < 0 || value > 255) {
            return false;
        }
        *fields[i] = static_cast<uint8_t>(value);
    }
    block->amount = mlt_properties_anim_get_double(properties, "amount", mlt_filter_get_position(filter, frame),
                                                   mlt_filter_get_length2(filter, frame));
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
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    return tavik::module::run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) { return tavik_tint_rgba(rows, w, count, stride, &block); },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_tint_rgba64(rows, w, count, stride, &block);
        });
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int tint_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_tint_parameters block{};
    op->kind = tavik::module::kGpuOpKindTint;
    if (!tint_for_frame(filter, frame, &block) || tavik_tint_validate(&block) != 0) {
        return 1;
    }
    std::memcpy(op->parameters, &block, sizeof block);
    if (!tavik_tint_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

int tint_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_tint_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_tint_rgba64(pixels, width, height, width * 8, &block);
}

constexpr const char* kServiceNames[] = {"tavik.tint", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_tint = {
    kServiceNames, tavik::module::kGpuOpKindTint, filter_get_image, tint_operation, tint_apply_cpu, nullptr,
};

void* tavik_tint_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const char* name : {"black_r", "black_g", "black_b"}) {
        mlt_properties_set_int(properties, name, 0);
    }
    for (const char* name : {"white_r", "white_g", "white_b"}) {
        mlt_properties_set_int(properties, name, 255);
    }
    mlt_properties_set_double(properties, "amount", 1.0);
    return filter;
}

} // extern "C"
