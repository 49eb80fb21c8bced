// tavik.color_key: keying one colour to transparency, as an MLT filter and
// a plan operation.
#include "color_key_pixels.hpp"
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"

#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace tavik::module;

constexpr size_t kMaxScratchElements = 1073741823; // 2^30 - 1

bool read_parameters(mlt_filter filter, mlt_frame frame, tavik_color_key_parameters* block) {
    const FrameProperties at(filter, frame);
    if (!read_byte_properties(at.properties, {"key_r", "key_g", "key_b"},
                              {&block->key_red, &block->key_green, &block->key_blue})) {
        return false;
    }
    block->tolerance = at.animated("tolerance");
    block->edge_thin = at.animated("edge_thin");
    block->edge_feather = at.animated("edge_feather");
    return true;
}

int run_passes(tavik_color_key_context& context) {
    for (int i = 0; i < color_key_pass_count(context); ++i) {
        const int pass = color_key_pass_at(context, i);
        auto process_slice = [&](int first, int count) {
            return tavik_color_key_process_rows(&context, pass, first, count);
        };
        if (run_row_slices(context.height, process_slice) != 0) {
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
    const int fetched = fetch_working_image(frame, image, format, width, height);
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
    const bool deep = *format == static_cast<mlt_image_format>(kFormatRgba64);
    tavik_color_key_context context;
    int status = tavik_color_key_context_init(&context, *image, *width, *height, *width * (deep ? 8 : 4),
                                              deep ? 1 : 0, scratch, elements, &block);
    if (status == 0) {
        status = run_passes(context);
    }
    mlt_pool_release(scratch);
    return status;
}

int color_key_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_color_key_parameters block{};
    op->kind = kGpuOpKindColorKey;
    if (!read_parameters(filter, frame, &block) || tavik_color_key_validate(&block) != 0) {
        return 1;
    }
    store_block(op, block);
    *active = 1;
    return 0;
}

int color_key_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_color_key_parameters block = block_at<tavik_color_key_parameters>(op);
    const size_t elements = tavik_color_key_scratch_elements(width, height);
    if (elements == 0 || width > kMaxWidthRgba64) {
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
    kServiceNames,
    kGpuOpKindColorKey,
    filter_get_image,
    color_key_operation,
    color_key_apply_cpu,
    nullptr,
};

void* tavik_color_key_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        int_default("key_r", 0),
        int_default("key_g", 255),
        int_default("key_b", 0),
        double_default("tolerance", 25.0),
        double_default("edge_thin", 0.0),
        double_default("edge_feather", 0.0),
    });
}

} // extern "C"
