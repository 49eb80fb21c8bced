// tavik.basic_3d: the picture turned as a card in space, rendered through
// the corner pin, with an optional specular highlight.
#include "corner_pin_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

static_assert(sizeof(tavik_basic_3d_parameters) <= sizeof(tavik_gpu_op::parameters));

tavik_basic_3d_parameters block_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    tavik_basic_3d_parameters block{};
    block.tilt = mlt_properties_anim_get_double(properties, "tilt", position, length);
    block.swivel = mlt_properties_anim_get_double(properties, "swivel", position, length);
    block.distance = mlt_properties_anim_get_double(properties, "distance", position, length);
    block.specular_highlight = static_cast<uint32_t>(mlt_properties_get_int(properties, "specular_highlight"));
    return block;
}

bool passes_through(const tavik_basic_3d_geometry& geometry) {
    return tavik_corner_pin_is_identity(&geometry.corners) != 0 && geometry.specular_active == 0;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_basic_3d_parameters block = block_for_frame(filter, frame);
    tavik_basic_3d_geometry geometry{};
    if (tavik_basic_3d_prepare_geometry(&block, &geometry) != 0) {
        return 1;
    }
    if (passes_through(geometry)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int is_16bit = *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64) ? 1 : 0;
    const int stride = *width * (is_16bit != 0 ? 8 : 4);
    uint8_t* pixels = *image;
    const int rows = *height;
    const int columns = *width;
    if (tavik_corner_pin_is_identity(&geometry.corners) == 0) {
        tavik_corner_pin_context* context =
            tavik_corner_pin_context_new(pixels, columns, rows, stride, is_16bit, &geometry.corners);
        if (context == nullptr) {
            return 1;
        }
        auto warp = [&](int first, int count) {
            return tavik_corner_pin_process_rows(context, pixels, stride, first, count);
        };
        const int warped = tavik::module::run_row_slices(rows, warp);
        tavik_corner_pin_context_free(context);
        if (warped != 0) {
            return warped;
        }
    }
    if (geometry.specular_active == 0) {
        return 0;
    }
    auto highlight = [&](int first, int count) {
        return tavik_basic_3d_specular_rows(pixels, columns, rows, stride, is_16bit, first, count, &geometry);
    };
    return tavik::module::run_row_slices(rows, highlight);
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int basic_3d_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_basic_3d_parameters block = block_for_frame(filter, frame);
    op->kind = tavik::module::kGpuOpKindBasic3d;
    std::memcpy(op->parameters, &block, sizeof block);
    tavik_basic_3d_geometry geometry{};
    if (tavik_basic_3d_prepare_geometry(&block, &geometry) != 0) {
        return 1;
    }
    if (!passes_through(geometry)) {
        *active = 1;
    }
    return 0;
}

int basic_3d_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_basic_3d_parameters block{};
    std::memcpy(&block, op->parameters, sizeof block);
    return tavik_basic_3d_rgba64(pixels, width, height, width * 8, &block);
}

constexpr const char* kServiceNames[] = {"tavik.basic_3d", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_basic_3d = {
    kServiceNames, tavik::module::kGpuOpKindBasic3d, filter_get_image, basic_3d_operation, basic_3d_apply_cpu,
    nullptr,
};

void* tavik_basic_3d_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_double(properties, "tilt", 0.0);
    mlt_properties_set_double(properties, "swivel", 0.0);
    mlt_properties_set_double(properties, "distance", 100.0);
    mlt_properties_set_int(properties, "specular_highlight", 0);
    return filter;
}

} // extern "C"
