// tavik.ultra_key: the chroma keyer as an MLT filter and a plan operation.
// Each frame takes one scratch block (matte and distance planes) from MLT's
// pool; every pass covers all rows before the next starts.
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "linear_working.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "ultra_key_pixels.hpp"

#include <cstdlib>
#include <cstring>

namespace {

struct Animated {
    const char* name;
    double fallback;
    double tavik_ultra_key_parameters::*field;
};

constexpr Animated kAnimated[] = {
    {"transparency", 45, &tavik_ultra_key_parameters::transparency},
    {"highlight", 10, &tavik_ultra_key_parameters::highlight},
    {"shadow", 50, &tavik_ultra_key_parameters::shadow},
    {"tolerance", 50, &tavik_ultra_key_parameters::tolerance},
    {"pedestal", 10, &tavik_ultra_key_parameters::pedestal},
    {"choke", 0, &tavik_ultra_key_parameters::choke},
    {"soften", 0, &tavik_ultra_key_parameters::soften},
    {"contrast", 0, &tavik_ultra_key_parameters::contrast},
    {"midpoint", 50, &tavik_ultra_key_parameters::midpoint},
    {"desaturate", 25, &tavik_ultra_key_parameters::desaturate},
    {"spill_range", 50, &tavik_ultra_key_parameters::spill_range},
    {"spill", 50, &tavik_ultra_key_parameters::spill},
    {"luma", 50, &tavik_ultra_key_parameters::luma},
    {"saturation", 100, &tavik_ultra_key_parameters::saturation},
    {"hue", 0, &tavik_ultra_key_parameters::hue},
    {"luminance", 100, &tavik_ultra_key_parameters::luminance},
};

// Nonzero for a key component outside 0..255 or an invalid block.
int read_parameters(mlt_filter filter, int position, int length, tavik_ultra_key_parameters* block) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const char* keys[3] = {"key_r", "key_g", "key_b"};
    uint8_t* fields[3] = {&block->key_red, &block->key_green, &block->key_blue};
    for (int i = 0; i < 3; ++i) {
        const int value = mlt_properties_get_int(properties, keys[i]);
        if (value < 0 || value > 255) {
            return 1;
        }
        *fields[i] = static_cast<uint8_t>(value);
    }
    block->output = static_cast<uint32_t>(mlt_properties_get_int(properties, "output"));
    block->setting = static_cast<uint32_t>(mlt_properties_get_int(properties, "setting"));
    for (const Animated& a : kAnimated) {
        block->*a.field = mlt_properties_anim_get_double(properties, a.name, position, length);
    }
    return tavik_ultra_key_validate(block);
}

int read_for_frame(mlt_filter filter, mlt_frame frame, tavik_ultra_key_parameters* block) {
    return read_parameters(filter, mlt_filter_get_position(filter, frame), mlt_filter_get_length2(filter, frame),
                           block);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_ultra_key_parameters block{};
    if (read_for_frame(filter, frame, &block) != 0) {
        return 1;
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const size_t elements = tavik_ultra_key_scratch_elements(*width, *height);
    if (elements == 0 || elements > 1073741823u) {
        return 1;
    }
    auto* scratch = static_cast<uint16_t*>(mlt_pool_alloc(static_cast<int>(elements * 2)));
    if (scratch == nullptr) {
        return 1;
    }
    const bool deep = *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
    tavik_ultra_key_context context;
    int status = tavik_ultra_key_context_init(&context, *image, *width, *height, *width * (deep ? 8 : 4),
                                              deep ? 1 : 0, scratch, elements, &block);
    for (int pass = 0; status == 0 && pass < 6; ++pass) {
        if (tavik_ultra_key_pass_runs(&context, pass) != 0) {
            auto band = [&](int first, int count) { return tavik_ultra_key_process_rows(&context, pass, first, count); };
            status = tavik::module::run_row_slices(*height, band);
        }
    }
    mlt_pool_release(scratch);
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

int ultra_key_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_ultra_key_parameters block{};
    op->kind = tavik::module::kGpuOpKindUltraKey;
    if (read_for_frame(filter, frame, &block) != 0) {
        return 1;
    }
    std::memcpy(op->parameters, &block, sizeof block);
    *active = 1;
    return 0;
}

int ultra_key_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_ultra_key_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    const size_t elements = tavik_ultra_key_scratch_elements(width, height);
    if (elements == 0 || width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    auto* scratch = static_cast<uint16_t*>(std::malloc(elements * 2));
    if (scratch == nullptr) {
        return 1;
    }
    const int status = tavik_ultra_key_rgba64(pixels, width, height, width * 8, scratch, elements, &block);
    std::free(scratch);
    return status;
}

void ultra_key_mark_output(mlt_frame frame, const tavik_gpu_op*, int, int) { tavik::module::mark_full_range(frame); }

constexpr const char* kServiceNames[] = {"tavik.ultra_key", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_ultra_key = {
    kServiceNames,       tavik::module::kGpuOpKindUltraKey, filter_get_image, ultra_key_operation,
    ultra_key_apply_cpu, ultra_key_mark_output,
};

void* tavik_ultra_key_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "key_r", 0);
    mlt_properties_set_int(properties, "key_g", 255);
    mlt_properties_set_int(properties, "key_b", 0);
    mlt_properties_set_int(properties, "output", 0);
    mlt_properties_set_int(properties, "setting", 0);
    for (const Animated& a : kAnimated) mlt_properties_set_double(properties, a.name, a.fallback);
    return filter;
}

} // extern "C"
