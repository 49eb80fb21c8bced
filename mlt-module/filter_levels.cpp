// tavik.levels: the levels correction as an MLT filter and a plan operation.
#include "filter_skeleton.hpp"
#include "levels_pixels.hpp"
#include "service_inits.hpp"

#include <cstdio>
#include <cstring>

namespace {

using namespace tavik::module;

constexpr const char* kMasterNames[5] = {"input_black", "input_white", "gamma", "output_black", "output_white"};
constexpr const char* kChannelWords[3] = {"red", "green", "blue"};

double& field(tavik_levels_parameters& block, int index) {
    double* fields[5] = {&block.input_black, &block.input_white, &block.gamma, &block.output_black,
                         &block.output_white};
    return *fields[index];
}

void levels_for_frame(mlt_filter filter, mlt_frame frame, tavik_levels_parameters* blocks) {
    const FrameProperties at(filter, frame);
    mlt_properties properties = at.properties;
    tavik_levels_parameters master{};
    for (int i = 0; i < 5; ++i) {
        field(master, i) = at.animated(kMasterNames[i]);
    }
    for (int c = 0; c < 3; ++c) {
        blocks[c] = master;
        for (int i = 0; i < 5; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "%s_%s", kChannelWords[c], kMasterNames[i]);
            if (mlt_properties_get(properties, name) != nullptr) {
                field(blocks[c], i) = at.number(name);
            }
        }
    }
}

bool all_identity(const tavik_levels_parameters* blocks) {
    return tavik_levels_is_identity(&blocks[0]) && tavik_levels_is_identity(&blocks[1]) &&
           tavik_levels_is_identity(&blocks[2]);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_levels_parameters blocks[3];
    levels_for_frame(filter, frame, blocks);
    if (all_identity(blocks)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    if (*format == static_cast<mlt_image_format>(kFormatRgba64)) {
        return tavik_levels_rgba64_channels(reinterpret_cast<uint16_t*>(*image), *width, *height, *width * 8,
                                            blocks);
    }
    return tavik_levels_rgba_channels(*image, *width, *height, *width * 4, blocks);
}

int levels_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_levels_parameters blocks[3];
    levels_for_frame(filter, frame, blocks);
    op->kind = kGpuOpKindLevels;
    std::memcpy(op->parameters, blocks, sizeof blocks);
    if (!all_identity(blocks)) {
        *active = 1;
    }
    return tavik_levels_validate_channels(blocks);
}

int levels_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_levels_parameters blocks[3];
    std::memcpy(blocks, op->parameters, sizeof blocks);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    return tavik_levels_rgba64_channels(pixels, width, height, width * 8, blocks);
}

constexpr const char* kServiceNames[] = {"tavik.levels", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_levels = {
    kServiceNames,
    kGpuOpKindLevels,
    filter_get_image,
    levels_operation,
    levels_apply_cpu,
    nullptr,
};

void* tavik_levels_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        double_default("input_black", 0.0),
        double_default("input_white", 255.0),
        double_default("gamma", 1.0),
        double_default("output_black", 0.0),
        double_default("output_white", 255.0),
    });
}

} // extern "C"
