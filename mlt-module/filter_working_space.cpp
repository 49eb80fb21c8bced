// tavik.working_space: brings a clip from its source encoding into the
// working space, as an MLT filter and as a plan operation.
#include "filter_skeleton.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "working_space_pixels.hpp"

#include <cstddef>
#include <cstring>

namespace {

using namespace tavik::module;

tavik_working_space_parameters read_parameters(mlt_filter filter) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    // Negative values wrap to large unsigned ones, which validation refuses.
    return {
        static_cast<uint32_t>(mlt_properties_get_int(properties, "source_primaries")),
        static_cast<uint32_t>(mlt_properties_get_int(properties, "source_transfer")),
        static_cast<uint32_t>(mlt_properties_get_int(properties, "tone_map")),
        mlt_properties_get_int(properties, "source_peak_nits"),
        static_cast<uint32_t>(mlt_properties_get_int(properties, "output_linear")),
    };
}

void mark_output(mlt_frame frame, uint32_t output_linear) {
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "colorspace", 709);
    mlt_properties_set_int(properties, "color_trc", output_linear != 0 ? 8 : 1);
    mlt_properties_set_int(properties, "color_primaries", 1);
    mlt_properties_set_int(properties, "full_range", 1);
}

int convert(mlt_filter filter, uint8_t* image, int width, int height) {
    const tavik_working_space_parameters block = read_parameters(filter);
    // Converting nothing while marking the frame converted would pass the
    // source off as working-space pixels, so bad settings fail the frame.
    if (tavik_working_space_validate(&block) != 0) {
        return 1;
    }
    const int transfer = static_cast<int>(block.source_transfer);
    tavik_hdr_tone_curve curve;
    const tavik_hdr_tone_curve* prepared = nullptr;
    if (tavik_input_transfer_is_hdr(transfer) != 0) {
        if (tavik_prepare_hdr_tone_curve(&curve, transfer, static_cast<int>(block.tone_map),
                                         static_cast<float>(block.source_peak_nits)) != 0) {
            return 1;
        }
        prepared = &curve;
    }
    const int stride = width * 4;
    auto slice = [&](int first, int count) {
        return tavik_transform_input_rgba_prepared(image + static_cast<ptrdiff_t>(first) * stride, width, count,
                                                   stride, static_cast<int>(block.source_primaries), transfer,
                                                   static_cast<int>(block.output_linear), prepared);
    };
    return run_row_slices(height, slice);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_image_trace* trace = tavik_image_trace_begin(frame, MLT_FILTER_SERVICE(filter), "working_space");
    const int fetched = fetch_working_image(frame, image, format, width, height);
    tavik_image_trace_upstream(trace);
    if (fetched != 0) {
        return fetched;
    }
    if (convert(filter, *image, *width, *height) != 0) {
        return 1;
    }
    mark_output(frame, read_parameters(filter).output_linear);
    return tavik_image_trace_finish(trace, 0);
}

int working_space_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const tavik_working_space_parameters block = read_parameters(filter);
    op->kind = kGpuOpKindWorkingSpace;
    store_block(op, block);
    *active = 1;
    return tavik_working_space_validate(&block);
}

void working_space_mark_output(mlt_frame frame, const tavik_gpu_op* op, int, int) {
    const tavik_working_space_parameters block = block_at<tavik_working_space_parameters>(op);
    mark_output(frame, block.output_linear);
}

constexpr const char* kServiceNames[] = {"tavik.working_space", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_working_space = {
    kServiceNames,
    kGpuOpKindWorkingSpace,
    filter_get_image,
    working_space_operation,
    apply_block_rgba64<tavik_working_space_parameters, tavik_working_space_rgba64>,
    working_space_mark_output,
};

void* tavik_working_space_init(mlt_profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>({
        int_default("source_primaries", 0),
        int_default("source_transfer", 0),
        int_default("tone_map", 0),
        int_default("source_peak_nits", 100),
        int_default("output_linear", 1),
    });
    if (filter == nullptr) {
        return nullptr;
    }
    init_image_trace_property(filter);
    return filter;
}

} // extern "C"
