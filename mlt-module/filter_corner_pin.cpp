// tavik.corner_pin: the picture pinned to four corners, as an MLT filter and
// a plan operation.
#include "corner_pin_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

constexpr const char* kCornerNames[8] = {"upper_left_x",  "upper_left_y",  "upper_right_x", "upper_right_y",
                                         "lower_left_x",  "lower_left_y",  "lower_right_x", "lower_right_y"};

static_assert(sizeof(tavik_corner_pin_op) <= sizeof(tavik_gpu_op::parameters));

tavik_corner_pin_parameters corners_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    tavik_corner_pin_parameters block{};
    double* values = &block.upper_left_x;
    for (int i = 0; i < 8; ++i) {
        values[i] = at.animated(kCornerNames[i]);
    }
    return block;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_corner_pin_parameters block = corners_for_frame(filter, frame);
    const int edge_repeat = mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "edge_repeat");
    if (tavik_corner_pin_validate(&block) != 0) {
        return 1;
    }
    if (tavik_corner_pin_is_identity(&block) != 0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int is_16bit = *format == static_cast<mlt_image_format>(kFormatRgba64) ? 1 : 0;
    const int stride = *width * (is_16bit != 0 ? 8 : 4);
    tavik_corner_pin_context* context =
        tavik_corner_pin_context_new_guarded(*image, *width, *height, stride, is_16bit, &block, edge_repeat);
    if (context == nullptr) {
        return 1;
    }
    uint8_t* pixels = *image;
    auto render = [&](int first, int count) {
        return tavik_corner_pin_process_rows(context, pixels, stride, first, count);
    };
    const int status = run_row_slices(*height, render);
    tavik_corner_pin_context_free(context);
    return status;
}

int corner_pin_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_corner_pin_op parameters{corners_for_frame(filter, frame),
                           static_cast<uint32_t>(mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "edge_repeat"))};
    op->kind = kGpuOpKindCornerPin;
    store_block(op, parameters);
    if (tavik_corner_pin_validate(&parameters.block) != 0 || parameters.edge_repeat > 1) {
        return 1;
    }
    if (tavik_corner_pin_is_identity(&parameters.block) == 0) {
        *active = 1;
    }
    return 0;
}

int corner_pin_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const auto parameters = block_at<tavik_corner_pin_op>(op);
    tavik_corner_pin_context* context = tavik_corner_pin_context_new_guarded(
        pixels, width, height, width * 8, 1, &parameters.block, static_cast<int>(parameters.edge_repeat));
    if (context == nullptr) {
        return 1;
    }
    const int status = tavik_corner_pin_process_rows(context, pixels, width * 8, 0, height);
    tavik_corner_pin_context_free(context);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.corner_pin", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_corner_pin = {
    kServiceNames,
    kGpuOpKindCornerPin,
    filter_get_image,
    corner_pin_operation,
    corner_pin_apply_cpu,
    nullptr,
};

void* tavik_corner_pin_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>();
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const double defaults[8] = {0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0};
    for (int i = 0; i < 8; ++i) {
        mlt_properties_set_double(properties, kCornerNames[i], defaults[i]);
    }
    mlt_properties_set_int(properties, "edge_repeat", 0);
    return filter;
}

} // extern "C"
