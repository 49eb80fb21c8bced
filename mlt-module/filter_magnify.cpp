// tavik.magnify: a lens that enlarges the picture around a point, as an MLT
// filter and a plan operation. Rows are rewritten in place from a copy of
// the lens window.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "magnify_pixels.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

tavik_magnify_parameters magnify_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    auto animated = [&](const char* name) { return mlt_properties_anim_get_double(properties, name, position, length); };
    return {animated("center_x"),
            animated("center_y"),
            animated("magnification"),
            static_cast<uint32_t>(mlt_properties_get_int(properties, "shape")),
            animated("size"),
            animated("feather")};
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_magnify_parameters block = magnify_for_frame(filter, frame);
    const double aspect = tavik::module::frame_sar(filter, frame);
    if (tavik_magnify_validate(&block, aspect) != 0) {
        return 1;
    }
    if (tavik_magnify_is_identity(&block, aspect)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool deep = *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
    const int stride = *width * (deep ? 8 : 4);
    tavik_magnify_context* context =
        tavik_magnify_context_new(*image, *width, *height, stride, deep ? 1 : 0, &block, aspect);
    if (context == nullptr) {
        return 1;
    }
    uint8_t* pixels = *image;
    auto band = [&](int first, int count) { return tavik_magnify_process_rows(context, pixels, stride, first, count); };
    const int status = tavik::module::run_row_slices(*height, band);
    tavik_magnify_context_free(context);
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

// The aspect ratio travels beside the block.
int magnify_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_magnify_parameters block = magnify_for_frame(filter, frame);
    const double aspect = tavik::module::frame_sar(filter, frame);
    op->kind = tavik::module::kGpuOpKindMagnify;
    std::memcpy(op->parameters, &block, sizeof block);
    std::memcpy(op->parameters + sizeof block, &aspect, sizeof aspect);
    if (tavik_magnify_validate(&block, aspect) != 0) {
        return 1;
    }
    if (!tavik_magnify_is_identity(&block, aspect)) {
        *active = 1;
    }
    return 0;
}

int magnify_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_magnify_parameters block;
    double aspect;
    std::memcpy(&block, op->parameters, sizeof block);
    std::memcpy(&aspect, op->parameters + sizeof block, sizeof aspect);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_magnify_rgba64(pixels, width, height, width * 8, &block, aspect);
}

constexpr const char* kServiceNames[] = {"tavik.magnify", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_magnify = {
    kServiceNames, tavik::module::kGpuOpKindMagnify, filter_get_image, magnify_operation, magnify_apply_cpu, nullptr,
};

void* tavik_magnify_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "center_x", 0.5);
    mlt_properties_set_double(properties, "center_y", 0.5);
    mlt_properties_set_double(properties, "magnification", 2.0);
    mlt_properties_set_int(properties, "shape", 0);
    mlt_properties_set_double(properties, "size", 100.0);
    mlt_properties_set_double(properties, "feather", 0.0);
    tavik::module::init_profile_sar(filter, profile);
    return filter;
}

} // extern "C"
