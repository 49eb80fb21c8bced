// tavik.cineon: the Cineon log/linear converter, as an MLT filter and a plan
// operation.
#include "cineon_pixels.hpp"
#include "filter_skeleton.hpp"
#include "linear_working.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <memory>
#include <new>

namespace {

using namespace tavik::module;

tavik_cineon_parameters cineon_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    tavik_cineon_parameters block{};
    block.conversion_type = static_cast<uint32_t>(at.integer("conversion_type"));
    block.ten_bit_black_point = at.animated("ten_bit_black_point");
    block.internal_black_point = at.animated("internal_black_point");
    block.ten_bit_white_point = at.animated("ten_bit_white_point");
    block.internal_white_point = at.animated("internal_white_point");
    block.gamma = at.animated("gamma");
    block.highlight_rolloff = at.animated("highlight_rolloff");
    return block;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_cineon_parameters block = cineon_for_frame(filter, frame);
    if (tavik_cineon_validate(&block) != 0) {
        return 1;
    }
    const int fetched = fetch_for_linear_working(filter, frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    uint8_t table8[256];
    std::unique_ptr<uint16_t[]> table16;
    if (*format == static_cast<mlt_image_format>(kFormatRgba64)) {
        table16.reset(new (std::nothrow) uint16_t[65536]);
        if (!table16 || tavik_cineon_build_lut16(table16.get(), &block) != 0) {
            return 1;
        }
    } else if (tavik_cineon_build_lut8(table8, &block) != 0) {
        return 1;
    }
    const int status = run_sliced_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* rows, int w, int count, int stride) {
            return tavik_cineon_apply_rgba_lut8(rows, w, count, stride, table8);
        },
        [&](uint16_t* rows, int w, int count, int stride) {
            return tavik_cineon_apply_rgba_lut16(rows, w, count, stride, table16.get());
        });
    if (status == 0) {
        mark_full_range(frame);
    }
    return status;
}

int cineon_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_cineon_parameters block = cineon_for_frame(filter, frame);
    op->kind = kGpuOpKindCineon;
    store_block(op, block);
    *active = 1;
    return tavik_cineon_validate(&block);
}

constexpr const char* kServiceNames[] = {"tavik.cineon", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_cineon = {
    kServiceNames,
    kGpuOpKindCineon,
    filter_get_image,
    cineon_operation,
    apply_block_rgba64<tavik_cineon_parameters, tavik_cineon_rgba64>,
    mark_full_range_output,
};

void* tavik_cineon_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        int_default("conversion_type", 0),
        double_default("ten_bit_black_point", 95.0),
        double_default("internal_black_point", 0.0),
        double_default("ten_bit_white_point", 685.0),
        double_default("internal_white_point", 1.0),
        double_default("gamma", 1.7),
        double_default("highlight_rolloff", 0.0),
        int_default("linear_working", 0),
    });
}

} // extern "C"
