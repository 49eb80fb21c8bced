// tavik.timecode: a burnt-in counter, as an MLT filter and a plan
// operation. The box must fit the picture; a picture too small for it fails
// the frame.
#include "filter_skeleton.hpp"
#include "linear_working.hpp"
#include "sliced_kernel.hpp"
#include "service_inits.hpp"
#include "timecode_pixels.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

// False for a negative position or offset, or invalid settings.
bool timecode_for_frame(mlt_filter filter, mlt_frame frame, tavik_timecode_parameters* block) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int64_t position = mlt_filter_get_position(filter, frame);
    const int64_t offset = mlt_properties_get_position(properties, "frame_offset");
    if (position < 0 || offset < 0) {
        return false;
    }
    block->format = mlt_properties_get_int(properties, "format");
    block->position = mlt_properties_get_int(properties, "position");
    block->fps_num = mlt_properties_get_int(properties, "fps_num");
    block->fps_den = mlt_properties_get_int(properties, "fps_den");
    block->frame = position + offset;
    return tavik_timecode_validate(block) == 0;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_timecode_parameters block{};
    if (!timecode_for_frame(filter, frame, &block)) {
        return 1;
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int status = run_banded_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* pixels, int w, int h, int stride, int first, int count) {
            return tavik_timecode_rgba_rows(pixels, w, h, stride, first, count, &block);
        },
        [&](uint16_t* pixels, int w, int h, int stride, int first, int count) {
            return tavik_timecode_rgba64_rows(pixels, w, h, stride, first, count, &block);
        });
    if (status != 0) {
        return 1;
    }
    mark_full_range(frame);
    return 0;
}

int timecode_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_timecode_parameters block{};
    op->kind = kGpuOpKindTimecode;
    if (!timecode_for_frame(filter, frame, &block)) {
        return 1;
    }
    store_block(op, block);
    *active = 1;
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.timecode", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_timecode = {
    kServiceNames,
    kGpuOpKindTimecode,
    filter_get_image,
    timecode_operation,
    apply_block_rgba64<tavik_timecode_parameters, tavik_timecode_rgba64>,
    mark_full_range_output,
};

void* tavik_timecode_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        int_default("format", 0),
        int_default("position", 0),
        int_default("fps_num", 30),
        int_default("fps_den", 1),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_position(properties, "frame_offset", 0);
    return filter;
}

} // extern "C"
