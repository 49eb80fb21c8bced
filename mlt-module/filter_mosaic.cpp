// tavik.mosaic: the picture as a grid of flat cells, as an MLT filter and a
// plan operation.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "mosaic_pixels.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

struct MosaicSettings {
    int32_t horizontal_blocks;
    int32_t vertical_blocks;
    int32_t sharp_colors;
};

MosaicSettings settings_for_frame(mlt_filter filter, mlt_frame frame) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    return {tavik::module::mosaic_clamp_blocks(
                mlt_properties_anim_get_int(properties, "horizontal_blocks", position, length)),
            tavik::module::mosaic_clamp_blocks(
                mlt_properties_anim_get_int(properties, "vertical_blocks", position, length)),
            mlt_properties_get_int(properties, "sharp_colors") != 0 ? 1 : 0};
}

int run_worker(tavik_mosaic_node* node, uint8_t* pixels, bool wide, int width, int height,
               const MosaicSettings& s) {
    if (wide) {
        return tavik_mosaic_worker_rgba64(node, reinterpret_cast<uint16_t*>(pixels), width, height, width * 8,
                                          s.horizontal_blocks, s.vertical_blocks, s.sharp_colors);
    }
    return tavik_mosaic_worker_rgba(node, pixels, width, height, width * 4, s.horizontal_blocks, s.vertical_blocks,
                                    s.sharp_colors);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    if (*width >= (1 << 29)) {
        return 1;
    }
    const MosaicSettings settings = settings_for_frame(filter, frame);
    auto* context = static_cast<tavik_mosaic_context*>(filter->child);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    tavik_mosaic_node* node = tavik_mosaic_context_acquire(context);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    const int status = run_worker(node, *image, *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64),
                                  *width, *height, settings);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    tavik_mosaic_context_release(node);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

void free_context(void* context) { tavik_mosaic_context_free(static_cast<tavik_mosaic_context*>(context)); }

void filter_close(mlt_filter filter) { tavik::module::close_filter_with_state(filter, free_context); }

int mosaic_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const MosaicSettings settings = settings_for_frame(filter, frame);
    op->kind = tavik::module::kGpuOpKindMosaic;
    std::memcpy(op->parameters, &settings, sizeof settings);
    *active = 1;
    return 0;
}

int mosaic_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    MosaicSettings settings;
    std::memcpy(&settings, op->parameters, sizeof settings);
    tavik_mosaic_context* context = tavik_mosaic_context_new();
    tavik_mosaic_node* node = tavik_mosaic_context_acquire(context);
    const int status = run_worker(node, reinterpret_cast<uint8_t*>(pixels), true, width, height, settings);
    tavik_mosaic_context_free(context);
    return status;
}

constexpr const char* kServiceNames[] = {"tavik.mosaic", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_mosaic = {
    kServiceNames, tavik::module::kGpuOpKindMosaic, filter_get_image, mosaic_operation, mosaic_apply_cpu, nullptr,
};

void* tavik_mosaic_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    tavik_mosaic_context* context = tavik_mosaic_context_new();
    if (context == nullptr) {
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->child = context;
    filter->close = filter_close;
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "horizontal_blocks", 30);
    mlt_properties_set_int(properties, "vertical_blocks", 30);
    mlt_properties_set_int(properties, "sharp_colors", 1);
    return filter;
}

} // extern "C"
