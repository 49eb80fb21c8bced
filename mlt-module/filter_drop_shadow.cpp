// tavik.drop_shadow: a soft shadow from the picture's alpha, as an MLT
// filter and a plan operation. Each frame takes its blur planes from MLT's
// pool; the row blur, the column blur and the composite run one after the
// other, each over slices.
#include "drop_shadow_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

using namespace tavik::module;

// False when a colour is outside 0..255.
bool read_parameters(mlt_filter filter, mlt_frame frame, tavik_drop_shadow_parameters* block) {
    const FrameProperties at(filter, frame);
    if (!read_byte_properties(at.properties, {"color_r", "color_g", "color_b"},
                              {&block->color_r, &block->color_g, &block->color_b})) {
        return false;
    }
    block->reserved = 0;
    block->direction = at.animated("direction");
    block->distance = at.animated("distance");
    block->softness = at.animated("softness");
    block->opacity = at.animated("opacity");
    block->shadow_only = at.integer("shadow_only");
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
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int deep = *format == static_cast<mlt_image_format>(kFormatRgba64) ? 1 : 0;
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
        status = run_row_slices(*height, blur_rows);
    }
    if (status == 0 && context.geometry.radius > 0) {
        auto blur_columns = [&](int first, int count) {
            return tavik_drop_shadow_process_columns(&context, first, count);
        };
        status = run_row_slices(*width, blur_columns);
    }
    if (status == 0) {
        auto composite = [&](int first, int count) { return tavik_drop_shadow_process_rows(&context, 2, first, count); };
        status = run_row_slices(*height, composite);
    }
    mlt_pool_release(scratch);
    return status;
}

int drop_shadow_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_drop_shadow_parameters block{};
    op->kind = kGpuOpKindDropShadow;
    tavik_drop_shadow_geometry geometry;
    if (!read_parameters(filter, frame, &block) || tavik_drop_shadow_geometry_prepare(&block, &geometry) != 0) {
        return 1;
    }
    store_block(op, block);
    if (!tavik_drop_shadow_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

int drop_shadow_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_drop_shadow_parameters block = block_at<tavik_drop_shadow_parameters>(op);
    const size_t elements = tavik_drop_shadow_scratch_elements(width, height);
    if (elements == 0 || width > kMaxWidthRgba64) {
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
    kServiceNames,
    kGpuOpKindDropShadow,
    filter_get_image,
    drop_shadow_operation,
    drop_shadow_apply_cpu,
    nullptr,
};

void* tavik_drop_shadow_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("direction", 135.0),
        double_default("distance", 5.0),
        double_default("softness", 5.0),
        double_default("opacity", 75.0),
        int_default("color_r", 0),
        int_default("color_g", 0),
        int_default("color_b", 0),
        int_default("shadow_only", 0),
    });
}

} // extern "C"
