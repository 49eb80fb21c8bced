// tavik.color_key: keying one colour to transparency, as an MLT filter and
// a plan operation.
#include "color_key_pixels.hpp"
#include "filter_frame.hpp"
#include "gpu_effect.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t kMaxScratchElements = 1073741823; // 2^30 - 1

// Key components outside 0..255 are refused rather than wrapped.
bool read_parameters(mlt_filter filter, mlt_frame frame, tavik_color_key_parameters* block) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    constexpr const char* kKeys[3] = {"key_r", "key_g", "key_b"};
    uint8_t* fields[3] = {&block->key_red, &block->key_green, &block->key_blue};
    for (int i = 0; i < 3; ++i) {
        const int value = mlt_properties_get_int(properties, kKeys[i]);
        if (value < 0 || value > 255) {
            return false;
        }
        *fields[i] = static_cast<uint8_t>(value);
    }
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    block->tolerance = mlt_properties_anim_get_double(properties, "tolerance", position, length);
    block->edge_thin = mlt_properties_anim_get_double(properties, "edge_thin", position, length);
    block->edge_feather = mlt_properties_anim_get_double(properties, "edge_feather", position, length);
    return true;
}

int run_passes(tavik_color_key_context& context) {
    for (int i = 0; i < tavik::module::color_key_pass_count(context); ++i) {
        const int pass = tavik::module::color_key_pass_at(context, i);
        auto process_slice = [&](int first, int count) {
            return tavik_color_key_process_rows(&context, pass, first, count);
        };
        if (tavik::module::run_row_slices(context.height, process_slice) != 0) {
            return 1;
        }
    }
    return 0;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_color_key_parameters block{};
    if (!read_parameters(filter, frame, &block) || tavik_color_key_validate(&block) != 0) {
        return 1;
    }
    const int fetched = tavik::module::fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const size_t elements = tavik_color_key_scratch_elements(*width, *height);
    if (elements == 0 || elements > kMaxScratchElements) {
        return 1;
    }
    auto* scratch = static_cast<uint16_t*>(mlt_pool_alloc(static_cast<int>(elements * 2)));
    if (scratch == nullptr) {
        return 1;
    }
    const bool deep = *format == static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
    tavik_color_key_context context;
    int status = tavik_color_key_context_init(&context, *image, *width, *height, *width * (deep ? 8 : 4),
                                              deep ? 1 : 0, scratch, elements, &block);
    if (status == 0) {
        status = run_passes(context);
    }
    mlt_pool_release(scratch);
    return status;
}

mlt_frame filter_process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, filter_get_image);
    return frame;
}

int color_key_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_color_key_parameters block{};
    op->kind = tavik::module::kGpuOpKindColorKey;
    if (!read_parameters(filter, frame, &block) || tavik_color_key_validate(&block) != 0) {
        return 1;
    }
    std::memcpy(op->parameters, &block, sizeof block);
    *active = 1;
    return 0;
}

int color_key_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_color_key_parameters block;
    std::memcpy(&block, op->parameters, sizeof block);
    const size_t elements = tavik_color_key_scratch_elements(width, height);
    if (elements == 0 || width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    std::unique_ptr<uint16_t[]> scratch(new (std::nothrow) uint16_t[elements]);
    if (!scratch) {
        return 1;
    }
    return tavik_color_key_rgba64(pixels, width, height, width * 8, scratch.get(), elements, &block);
}

constexpr const char* kServiceNames[] = {"tavik.color_key", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_color_key = {
    kServiceNames, tavik::module::kGpuOpKindColorKey, filter_get_image, color_key_operation, color_key_apply_cpu,
    nullptr,
};

void* tavik_color_key_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) {
        return nullptr;
    }
    filter->process = filter_process;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "key_r", 0);
    mlt_properties_set_int(properties, "key_g", 255);
    mlt_properties_set_int(properties, "key_b", 0);
    mlt_properties_set_double(properties, "tolerance", 25.0);
    mlt_properties_set_double(properties, "edge_thin", 0.0);
    mlt_properties_set_double(properties, "edge_feather", 0.0);
    return filter;
}

} // extern "C"
