// tavik.timecode: a burnt-in counter, as an MLT filter and a plan
// operation. The box must fit the picture; a picture too small for it fails
// the frame.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "linear_working.hpp"
#include "sliced_kernel.hpp"
#include "service_inits.hpp"
#include "timecode_pixels.hpp"

#include <cstring>

namespace {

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
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int status = tavik::module::run_banded_kernel(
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
    tavik::module::mark_full_range(frame);
    return 0;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int timecode_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_timecode_parameters block{};
    op->kind = tavik::module::kGpuOpKindTimecode;
    if (!timecode_for_frame(filter, frame, &block)) {
        return 1;
    }
    std::memcpy(op->parameters, &block, sizeof block);
    *active = 1;
    return 0;
}

int timecode_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_timecode_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_timecode_rgba64(pixels, width, height, width * 8, &block);
}

void timecode_mark_output(mlt_frame frame, const tavik_gpu_op*, int, int) { tavik::module::mark_full_range(frame); }

constexpr const char* kServiceNames[] = {"tavik.timecode", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_timecode = {
    kServiceNames,      tavik::module::kGpuOpKindTimecode, filter_get_image, timecode_operation,
    timecode_apply_cpu, timecode_mark_output,
};

void* tavik_timecode_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "format", 0);
    mlt_properties_set_int(properties, "position", 0);
    mlt_properties_set_int(properties, "fps_num", 30);
    mlt_properties_set_int(properties, "fps_den", 1);
    mlt_properties_set_position(properties, "frame_offset", 0);
    return filter;
}

} // extern "C"
