// tavik.cineon: the Cineon log/linear converter, as an MLT filter and a plan
// operation.
#include "cineon_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "linear_working.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstring>
#include <memory>
#include <new>

namespace {

tavik_cineon_parameters cineon_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    auto animated = [&](const char* name) { return mlt_properties_anim_get_double(properties, name, position, length); };
    tavik_cineon_parameters block{};
    block.conversion_type = static_cast<uint32_t>(mlt_properties_get_int(properties, "conversion_type"));
    block.ten_bit_black_point = animated("ten_bit_black_point");
    block.internal_black_point = animated("internal_black_point");
    block.ten_bit_white_point = animated("ten_bit_white_point");
    block.internal_white_point = animated("internal_white_point");
    block.gamma = animated("gamma");
    block.highlight_rolloff = animated("highlight_rolloff");
    return block;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_cineon_parameters block = cineon_for_frame(filter, frame);
    if (tavik_cineon_validate(&block) != 0) {
        return 1;
    }
    const int fetched = tavik::module::fetch_for_linear_working(filter, frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    uint8_t table8[256];
    std::unique_ptr<uint16_t[]> table16;
    if (*format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64)) {
        table16.reset(new (std::nothrow) uint16_t[65536]);
        if (!table16 || tavik_cineon_build_lut16(table16.get(), &block) != 0) {
            return 1;
        }
    } else if (tavik_cineon_build_lut8(table8, &block) != 0) {
        return 1;
    }
    const int status = tavik::module::run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_cineon_apply_rgba_lut8(rows, w, count, stride, table8);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_cineon_apply_rgba_lut16(rows, w, count, stride, table16.get());
        });
    if (status == 0) {
        tavik::module::mark_full_range(frame);
    }
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int cineon_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_cineon_parameters block = cineon_for_frame(filter, frame);
    op->kind = tavik::module::kGpuOpKindCineon;
    std::memcpy(op->parameters, &block, sizeof block);
    *active = 1;
    return tavik_cineon_validate(&block);
}

int cineon_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_cineon_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_cineon_rgba64(pixels, width, height, width * 8, &block);
}

void cineon_mark_output(mlt_frame frame, const tavik_gpu_op*, int, int) { tavik::module::mark_full_range(frame); }

constexpr const char* kServiceNames[] = {"tavik.cineon", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_cineon = {
    kServiceNames, tavik::module::kGpuOpKindCineon, filter_get_image, cineon_operation, cineon_apply_cpu,
    cineon_mark_output,
};

void* tavik_cineon_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "conversion_type", 0);
    mlt_properties_set_double(properties, "ten_bit_black_point", 95.0);
    mlt_properties_set_double(properties, "internal_black_point", 0.0);
    mlt_properties_set_double(properties, "ten_bit_white_point", 685.0);
    mlt_properties_set_double(properties, "internal_white_point", 1.0);
    mlt_properties_set_double(properties, "gamma", 1.7);
    mlt_properties_set_double(properties, "highlight_rolloff", 0.0);
    mlt_properties_set_int(properties, "linear_working", 0);
    return filter;
}

} // extern "C"
