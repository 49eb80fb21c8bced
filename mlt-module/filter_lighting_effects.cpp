// tavik.lighting_effects: an ambient term plus a spot, omni or uniform
// light, as an MLT filter and a plan operation; rows are lit in place.
#include "filter_skeleton.hpp"
#include "lighting_effects_pixels.hpp"
#include "service_inits.hpp"
#include "row_slices.hpp"

#include <cstring>
#include <initializer_list>

namespace {

using namespace tavik::module;

// False when a colour is outside 0..255.
bool read_parameters(mlt_filter filter, mlt_frame frame, tavik_lighting_effects_parameters* block) {
    const FrameProperties at(filter, frame);
    if (!read_byte_properties(at.properties, {"color_r", "color_g", "color_b", "ambient_r", "ambient_g", "ambient_b"},
                              {&block->light_r, &block->light_g, &block->light_b, &block->ambient_r, &block->ambient_g,
                               &block->ambient_b})) {
        return false;
    }
    block->light_type = at.integer("light_type");
    block->center_x = at.animated("center_x");
    block->center_y = at.animated("center_y");
    block->intensity = at.animated("intensity");
    block->angle = at.animated("angle");
    block->distance = at.animated("distance");
    block->ambient_level = at.animated("ambient_level");
    block->sample_aspect = at.number("sample_aspect");
    return true;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_lighting_effects_parameters block{};
    if (!read_parameters(filter, frame, &block) || tavik_lighting_effects_validate(&block) != 0) {
        return 1;
    }
    if (tavik_lighting_effects_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    tavik_lighting_effects_context* context =
        tavik_lighting_effects_context_new(*width, *height, deep ? 1 : 0, &block);
    if (context == nullptr) {
        return 1;
    }
    const int stride = *width * (deep ? 8 : 4);
    uint8_t* pixels = *image;
    auto band = [&](int first, int count) {
        return tavik_lighting_effects_process_rows(context, pixels, stride, pixels, stride, first, count);
    };
    const int status = run_row_slices(*height, band);
    tavik_lighting_effects_context_free(context);
    return status;
}

int lighting_effects_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_lighting_effects_parameters block{};
    op->kind = kGpuOpKindLightingEffects;
    if (!read_parameters(filter, frame, &block) || tavik_lighting_effects_validate(&block) != 0) {
        return 1;
    }
    store_block(op, block);
    if (!tavik_lighting_effects_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

int lighting_effects_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_lighting_effects_parameters block = block_at<tavik_lighting_effects_parameters>(op);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    return tavik_lighting_effects_rgba64(pixels, width, height, width * 8, pixels, width * 8, &block);
}

constexpr const char* kServiceNames[] = {"tavik.lighting_effects", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_lighting_effects = {
    kServiceNames,
    kGpuOpKindLightingEffects,
    filter_get_image,
    lighting_effects_operation,
    lighting_effects_apply_cpu,
    nullptr,
};

void* tavik_lighting_effects_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        int_default("light_type", 0),
        double_default("center_x", 0.5),
        double_default("center_y", 0.5),
        double_default("intensity", 50.0),
        double_default("angle", 0.0),
        double_default("distance", 0.5),
        double_default("ambient_level", 25.0),
        int_default("color_r", 255),
        int_default("color_g", 255),
        int_default("color_b", 255),
        int_default("ambient_r", 255),
        int_default("ambient_g", 255),
        int_default("ambient_b", 255),
        // A profile without a usable aspect would fail every frame; square
        // pixels stand in for it.
        double_default("sample_aspect", profile_sample_aspect(profile)),
    });
}

} // extern "C"
