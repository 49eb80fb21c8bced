// tavik.drop_shadow: a soft shadow from the picture's alpha, as an MLT
// filter and a plan operation. Each frame takes its blur planes from MLT's
// pool; the row blur, the column blur and the composite run one after the
// other, each over slices.
#include "drop_shadow_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// False when a colour is outside 0..255.
bool read_parameters(mlt_filter filter, mlt_frame frame, tavik_drop_shadow_parameters* block) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    auto animated = [&](const char* name) { return mlt_properties_anim_get_double(properties, name, position, length); };
    const char* names[3] = {"color_r", "color_g", "color_b"};
    uint8_t* colour[3] = {&block->color_r, &block->color_g, &block->color_b};
    for (int i = 0; i < 3; ++i) {
        const int value = mlt_properties_get_int(properties, names[i]);
        if (value < 0 || value > 255) {
            return false;
        }
        *colour[i] = static_cast<uint8_t>(value);
    }
    block->reserved = 0;
    block->direction = animated("direction");
    block->distance = animated("distance");
    block->softness = animated("softness");
    block->opacity = animated("opacity");
    block->shadow_only = mlt_properties_get_int(properties, "shadow_only");
    return true;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_drop_shadow_parameters block{};
    if (!read_parameters(filter, frame, &block) || tavik_drop_shadow_validate(&block) != 0) {
        return 1;
    }
    if (tavik_drop_shadow_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int deep = *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64) ? 1 : 0;
    const int stride = *width * (deep != 0 ? 8 : 4);
    if (tavik_drop_shadow_leaves_unchanged(*image, *width, *height, stride, deep, &block) != 0) {
        return 0;
    }
    const size_t elements = tavik_drop_shadow_scratch_elements(*width, *height);
    if (elements == 0 || elements > 0x3fffffffu) {
        return 1;
    }
    auto* scratch = static_cast<uint16_t*>(mlt_pool_alloc(static_cast<int>(elements * 2)));
    if (scratch == nullptr) {
        return 1;
    }
    tavik_drop_shadow_context context;
    int status = tavik_drop_shadow_context_init(&context, *image, *width, *height, stride, deep, scratch, elements,
                                                &block);
    if (status == 0) {
        auto blur_rows = [&](int first, int count) { return tavik_drop_shadow_process_rows(&context, 0, first, count); };
        status = tavik::module::run_row_slices(*height, blur_rows);
    }
    if (status == 0 && context.geometry.radius > 0) {
        auto blur_columns = [&](int first, int count) {
            return tavik_drop_shadow_process_columns(&context, first, count);
        };
        status = tavik::module::run_row_slices(*width, blur_columns);
    }
    if (status == 0) {
        auto composite = [&](int first, int count) { return tavik_drop_shadow_process_rows(&context, 2, first, count); };
        status = tavik::module::run_row_slices(*height, composite);
    }
    mlt_pool_release(scratch);
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int drop_shadow_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_drop_shadow_parameters block{};
    op->kind = tavik::module::kGpuOpKindDropShadow;
    tavik_drop_shadow_geometry geometry;
    if (!read_parameters(filter, frame, &block) || tavik_drop_shadow_geometry_prepare(&block, &geometry) != 0) {
        return 1;
    }
    std::memcpy(op->parameters, &block, sizeof block);
    if (!tavik_drop_shadow_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

int drop_shadow_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_drop_shadow_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    const size_t elements = tavik_drop_shadow_scratch_elements(width, height);
    if (elements == 0 || width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    auto* scratch = static_cast<uint16_t*>(std::malloc(elements * 2));
    if (scratch == nullptr) {
        return 1;
    }
    const int status = tavik_drop_shadow_rgba64(pixels, width, height, width * 8, scratch, elements, &block);
    std::free(scratch);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.drop_shadow", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_drop_shadow = {
    kServiceNames,         tavik::module::kGpuOpKindDropShadow, filter_get_image, drop_shadow_operation,
    drop_shadow_apply_cpu, nullptr,
};

void* tavik_drop_shadow_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "direction", 135.0);
    mlt_properties_set_double(properties, "distance", 5.0);
    mlt_properties_set_double(properties, "softness", 5.0);
    mlt_properties_set_double(properties, "opacity", 75.0);
    for (const char* name : {"color_r", "color_g", "color_b", "shadow_only"}) mlt_properties_set_int(properties, name, 0);
    return filter;
}

} // extern "C"
