// tavik.primaries: the primary correction as an MLT filter and a plan
// operation.
#include "filter_skeleton.hpp"
#include "primaries_pixels.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstdio>

namespace {

using namespace tavik::module;

constexpr const char* kChannelWords[3] = {"red", "green", "blue"};
constexpr const char* kRangeSuffixes[4] = {"in_min", "in_max", "out_min", "out_max"};
constexpr double kRangeDefaults[4] = {0.0, 1.0, 0.0, 1.0};

double channel_value(mlt_properties properties, int channel, const char* suffix) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%s", kChannelWords[channel], suffix);
    return mlt_properties_get_double(properties, name);
}

tavik_primaries_parameters read_parameters(mlt_filter filter) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    tavik_primaries_parameters block{};
    for (int c = 0; c < 3; ++c) {
        double* range[4] = {&block.ranges[c].in_min, &block.ranges[c].in_max, &block.ranges[c].out_min,
                            &block.ranges[c].out_max};
        for (int i = 0; i < 4; ++i) {
            *range[i] = channel_value(properties, c, kRangeSuffixes[i]);
        }
        block.gamma[c] = channel_value(properties, c, "gamma");
        block.offset[c] = channel_value(properties, c, "offset");
    }
    block.gamma_mode = mlt_properties_get_int(properties, "gamma_mode");
    return block;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_primaries_parameters block = read_parameters(filter);
    if (tavik_primaries_is_identity(&block)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const bool deep_request = working_format_for(*format) == kFormatRgba64;
    tavik_primaries_plan* plan = tavik_primaries_plan_new(&block, deep_request ? 1 : 0);
    if (plan == nullptr) {
        return 1;
    }
    int status = fetch_working_image(frame, image, format, width, height);
    if (status == 0) {
        status = run_sliced_kernel(
            *image, *format, *width, *height,
            [&](uint8_t* rows, int w, int count, int stride) {
                return tavik_primaries_apply_rgba8(rows, w, count, stride, plan);
            },
            [&](uint16_t* rows, int w, int count, int stride) {
                return tavik_primaries_apply_rgba16(rows, w, count, stride, plan);
            });
    }
    tavik_primaries_plan_free(plan);
    return status;
}

int primaries_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const tavik_primaries_parameters block = read_parameters(filter);
    op->kind = kGpuOpKindPrimaries;
    store_block(op, block);
    if (tavik_primaries_validate(&block) != 0) {
        return 1;
    }
    if (!tavik_primaries_is_identity(&block)) {
        *active = 1;
    }
    return 0;
}

constexpr const char* kServiceNames[] = {"tavik.primaries", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_primaries = {
    kServiceNames,
    kGpuOpKindPrimaries,
    filter_get_image,
    primaries_operation,
    apply_block_rgba64<tavik_primaries_parameters, tavik_primaries_rgba64>,
    nullptr,
};

void* tavik_primaries_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>();
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const char* word : kChannelWords) {
        char name[32];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(name, sizeof name, "%s_%s", word, kRangeSuffixes[i]);
            mlt_properties_set_double(properties, name, kRangeDefaults[i]);
        }
        std::snprintf(name, sizeof name, "%s_gamma", word);
        mlt_properties_set_double(properties, name, 1.0);
        std::snprintf(name, sizeof name, "%s_offset", word);
        mlt_properties_set_double(properties, name, 0.0);
    }
    mlt_properties_set_int(properties, "gamma_mode", 0);
    return filter;
}

} // extern "C"
