// tavik.lighting_effects: an ambient term plus a spot, omni or uniform
// light, as an MLT filter and a plan operation; rows are lit in place.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "lighting_effects_pixels.hpp"
#include "service_inits.hpp"
#include "row_slices.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// False when a colour is outside 0..255.
bool read_parameters(mlt_filter filter, mlt_frame frame, tavik_lighting_effects_parameters* block) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    auto animated = [&](const char* name) { return mlt_properties_anim_get_double(properties, name, position, length); };
    const char* names[6] = {"color_r", "color_g", "color_b", "ambient_r", "ambient_g", "ambient_b"};
    uint8_t* colours[6] = {&block->light_r,   &block->light_g,   &block->light_b,
                           &block->ambient_r, &block->ambient_g, &block->ambient_b};
    for (int i = 0; i < 6; ++i) {
        const int value = mlt_properties_get_int(properties, names[i]);
        if (value < 0 || value > 255) {
            return false;
        }
        *colours[i] = static_cast<uint8_t>(value);
    }
    block->light_type = mlt_properties_get_int(properties, "light_type");
    block->center_x = animated("center_x");
    block->center_y = animated("center_y");
    block->intensity = animated("intensity");
    block->angle = animated("angle");
    block->distance = animated("distance");
    block->ambient_level = animated("ambient_level");
    block->sample_aspect = mlt_properties_get_double(properties, "sample_aspect");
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
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const bool deep = *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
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
    const int status = tavik::module::run_row_slices(*height, band);
    tavik_lighting_effects_context_free(context);
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int lighting_effects_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_lighting_effects_parameters block{};
    op->kind = tavik::module::kGpuOpKindLightingEffects;
    if (!read_parameters(filter, frame, &block) || tavik_lighting_effects_validate(&block) != 0) {
        return 1;
    }
    std::memcpy(op->parameters, &block, sizeof block);
    if (!tavik_lighting_effects_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

int lighting_effects_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_lighting_effects_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    if (width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    return tavik_lighting_effects_rgba64(pixels, width, height, width * 8, pixels, width * 8, &block);
}

constexpr const char* kServiceNames[] = {"tavik.lighting_effects", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_lighting_effects = {
    kServiceNames,        tavik::module::kGpuOpKindLightingEffects, filter_get_image, lighting_effects_operation,
    lighting_effects_apply_cpu, nullptr,
};

void* tavik_lighting_effects_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "light_type", 0);
    mlt_properties_set_double(properties, "center_x", 0.5);
    mlt_properties_set_double(properties, "center_y", 0.5);
    mlt_properties_set_double(properties, "intensity", 50.0);
    mlt_properties_set_double(properties, "angle", 0.0);
    mlt_properties_set_double(properties, "distance", 0.5);
    mlt_properties_set_double(properties, "ambient_level", 25.0);
    for (const char* name : {"color_r", "color_g", "color_b", "ambient_r", "ambient_g", "ambient_b"}) {
        mlt_properties_set_int(properties, name, 255);
    }
    // A profile without a usable aspect would fail every frame; square
    // pixels stand in for it.
    double aspect = 1.0;
    if (profile != nullptr && profile->sample_aspect_den != 0) {
        const double sar = mlt_profile_sar(profile);
        if (std::isfinite(sar) && sar > 0.0) {
            aspect = sar;
        }
    }
    mlt_properties_set_double(properties, "sample_aspect", aspect);
    return filter;
}

} // extern "C"
