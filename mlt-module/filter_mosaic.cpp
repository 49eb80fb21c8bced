// tavik.mosaic: the picture as a grid of flat cells, as an MLT filter and a
// plan operation.
#include "filter_skeleton.hpp"
#include "mosaic_pixels.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

struct MosaicSettings {
    int32_t horizontal_blocks;
    int32_t vertical_blocks;
    int32_t sharp_colors;
};

MosaicSettings settings_for_frame(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    return {mosaic_clamp_blocks(
                at.animated_int("horizontal_blocks")),
            mosaic_clamp_blocks(
                at.animated_int("vertical_blocks")),
            at.integer("sharp_colors") != 0 ? 1 : 0};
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
    const int fetched = fetch_working_image(frame, image, format, width, height);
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
    const int status = run_worker(node, *image, *format == static_cast<mlt_image_format>(kFormatRgba64),
                                  *width, *height, settings);
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    tavik_mosaic_context_release(node);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return status;
}

void free_context(void* context) { tavik_mosaic_context_free(static_cast<tavik_mosaic_context*>(context)); }

int mosaic_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const MosaicSettings settings = settings_for_frame(filter, frame);
    op->kind = kGpuOpKindMosaic;
    store_block(op, settings);
    *active = 1;
    return 0;
}

int mosaic_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const MosaicSettings settings = block_at<MosaicSettings>(op);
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
    kServiceNames,
    kGpuOpKindMosaic,
    filter_get_image,
    mosaic_operation,
    mosaic_apply_cpu,
    nullptr,
};

void* tavik_mosaic_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return with_state<free_context>(new_video_filter<filter_get_image>({
                                        int_default("horizontal_blocks", 30),
                                        int_default("vertical_blocks", 30),
                                        int_default("sharp_colors", 1),
                                    }),
                                    tavik_mosaic_context_new());
}

} // extern "C"
