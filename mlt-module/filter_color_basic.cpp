// tavik.color_basic: the primary colour correction as an MLT filter and a
// plan operation.
#include "color_basic_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstddef>
#include <cstring>

namespace {

tavik_color_basic_parameters color_basic_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    const auto at = [&](const char* name) { return mlt_properties_anim_get_double(properties, name, position, length); };
    return {at("brightness"), at("contrast"), at("saturation"), at("temperature"), at("tint"), at("exposure"),
            mlt_properties_get_int(properties, "linear_working")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_color_basic_parameters block = color_basic_for_frame(filter, frame);
    if (tavik_color_basic_is_identity(&block) != 0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    if (tavik_color_basic_prepare(&block) != 0) {
        return 1;
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    uint8_t* pixels = *image;
    const int w = *width;
    auto slice = [&](int first, int count) {
        return tavik_color_basic_rgba(pixels + static_cast<ptrdiff_t>(first) * w * 4, w, count, w * 4, &block);
    };
    return tavik::module::run_row_slices(*height, slice);
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int color_basic_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_color_basic_parameters block = color_basic_for_frame(filter, frame);
    op->kind = tavik::module::kGpuOpKindColorBasic;
    std::memcpy(op->parameters, &block, sizeof block);
    if (tavik_color_basic_prepare(&block) != 0) {
        return 1;
    }
    if (tavik_color_basic_is_identity(&block) == 0) {
        *active = 1;
    }
    return 0;
}

int color_basic_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_color_basic_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    return tavik_color_basic_rgba64(pixels, width, height, width * 8, &block);
}

constexpr const char* kServiceNames[] = {"tavik.color_basic", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_color_basic = {
    kServiceNames, tavik::module::kGpuOpKindColorBasic, filter_get_image, color_basic_operation,
    color_basic_apply_cpu, nullptr,
};

void* tavik_color_basic_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "brightness", 0.0);
    mlt_properties_set_double(properties, "contrast", 1.0);
    mlt_properties_set_double(properties, "saturation", 1.0);
    mlt_properties_set_double(properties, "temperature", 0.0);
    mlt_properties_set_double(properties, "tint", 0.0);
    mlt_properties_set_double(properties, "exposure", 0.0);
    mlt_properties_set_int(properties, "linear_working", 0);
    return filter;
}

} // extern "C"
