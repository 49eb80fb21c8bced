// tavik.ultra_key: the chroma keyer as an MLT filter and a plan operation.
// Each frame takes one scratch block (matte and distance planes) from MLT's
// pool; every pass covers all rows before the next starts.
#include "filter_skeleton.hpp"
#include "linear_working.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "ultra_key_pixels.hpp"

#include <cstdlib>
#include <cstring>

namespace {

using namespace tavik::module;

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
    if (!read_byte_properties(properties, {"key_r", "key_g", "key_b"},
                              {&block->key_red, &block->key_green, &block->key_blue})) {
        return 1;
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
    const int fetched = fetch_working_image(frame, image, format, width, height);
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
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    tavik_ultra_key_context context;
    int status = tavik_ultra_key_context_init(&context, *image, *width, *height, *width * (deep ? 8 : 4),
                                              deep ? 1 : 0, scratch, elements, &block);
    for (int pass = 0; status == 0 && pass < 6; ++pass) {
        if (tavik_ultra_key_pass_runs(&context, pass) != 0) {
            auto band = [&](int first, int count) { return tavik_ultra_key_process_rows(&context, pass, first, count); };
            status = run_row_slices(*height, band);
        }
    }
    mlt_pool_release(scratch);
    if (status == 0) {
        mark_full_range(frame);
    }
    return status;
}

int ultra_key_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_ultra_key_parameters block{};
    op->kind = kGpuOpKindUltraKey;
    if (read_for_frame(filter, frame, &block) != 0) {
        return 1;
    }
    store_block(op, block);
    *active = 1;
    return 0;
}

int ultra_key_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_ultra_key_parameters block = block_at<tavik_ultra_key_parameters>(op);
    const size_t elements = tavik_ultra_key_scratch_elements(width, height);
    if (elements == 0 || width > kMaxWidthRgba64) {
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

constexpr const char* kServiceNames[] = {"tavik.ultra_key", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_ultra_key = {
    kServiceNames,
    kGpuOpKindUltraKey,
    filter_get_image,
    ultra_key_operation,
    ultra_key_apply_cpu,
    mark_full_range_output,
};

void* tavik_ultra_key_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        int_default("key_r", 0),
        int_default("key_g", 255),
        int_default("key_b", 0),
        int_default("output", 0),
        int_default("setting", 0),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    for (const Animated& a : kAnimated) mlt_properties_set_double(properties, a.name, a.fallback);
    return filter;
}

} // extern "C"
