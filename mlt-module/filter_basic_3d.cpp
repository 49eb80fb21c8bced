// tavik.basic_3d: the picture turned as a card in space, rendered through
// the corner pin, with an optional specular highlight.
#include "corner_pin_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

static_assert(sizeof(tavik_basic_3d_parameters) <= sizeof(tavik_gpu_op::parameters));

tavik_basic_3d_parameters block_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    tavik_basic_3d_parameters block{};
    block.tilt = at.animated("tilt");
    block.swivel = at.animated("swivel");
    block.distance = at.animated("distance");
    block.specular_highlight = static_cast<uint32_t>(at.integer("specular_highlight"));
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
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int is_16bit = *format == static_cast<mlt_image_format>(kFormatRgba64) ? 1 : 0;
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
        const int warped = run_row_slices(rows, warp);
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
    return run_row_slices(rows, highlight);
}

int basic_3d_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_basic_3d_parameters block = block_for_frame(filter, frame);
    op->kind = kGpuOpKindBasic3d;
    store_block(op, block);
    tavik_basic_3d_geometry geometry{};
    if (tavik_basic_3d_prepare_geometry(&block, &geometry) != 0) {
        return 1;
    }
    if (!passes_through(geometry)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.basic_3d", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_basic_3d = {
    kServiceNames,
    kGpuOpKindBasic3d,
    filter_get_image,
    basic_3d_operation,
    apply_block_rgba64<tavik_basic_3d_parameters, tavik_basic_3d_rgba64>,
    nullptr,
};

void* tavik_basic_3d_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("tilt", 0.0),
        double_default("swivel", 0.0),
        double_default("distance", 100.0),
        int_default("specular_highlight", 0),
    });
}

} // extern "C"
