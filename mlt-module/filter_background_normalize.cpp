// tavik.background_normalize: brings a packed 4:2:2 background to the range
// the consumer expects and labels it with the profile's colour space. It
// always runs on the CPU: its plan operation is never valid.
#include "background_normalize_pixels.hpp"
#include "filter_skeleton.hpp"
#include "service_inits.hpp"

#include <cstring>

namespace {

using namespace tavik::module;

// MLT 7.12 has no mlt_image_full_range; these are the names later MLT
// versions read as full range.
bool names_full_range(const char* range) {
    return range != nullptr &&
           (std::strcmp(range, "full") == 0 || std::strcmp(range, "jpeg") == 0 || std::strcmp(range, "pc") == 0);
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    if (*format != mlt_image_yuv422) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    if (error != 0) {
        return error;
    }
    if (*image == nullptr || *format != mlt_image_yuv422 || *width < 1 || *width > (1 << 30) - 1 || *height < 1) {
        return 1;
    }
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    const int source_full = mlt_properties_get_int(properties, "full_range") != 0 ? 1 : 0;
    const int target_full = names_full_range(mlt_properties_get(properties, "consumer.color_range")) ? 1 : 0;
    if (tavik_background_normalize_yuv422(*image, *width, *height, *width * 2, source_full, target_full) != 0) {
        return 1;
    }
    mlt_properties_set_int(properties, "colorspace",
                           mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "colorspace"));
    mlt_properties_set_int(properties, "full_range", target_full);
    return 0;
}

int background_normalize_operation(mlt_filter, mlt_frame, tavik_gpu_op* op, int* active) {
    op->kind = kGpuOpKindBackgroundNormalize;
    *active = 0;
    return 1;
}

int background_normalize_apply_cpu(uint16_t*, int, int, const tavik_gpu_op*) { return 0; }

constexpr const char* kServiceNames[] = {"tavik.background_normalize", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_background_normalize = {
    kServiceNames,
    kGpuOpKindBackgroundNormalize,
    filter_get_image,
    background_normalize_operation,
    background_normalize_apply_cpu,
    nullptr,
};

void* tavik_background_normalize_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    if (profile == nullptr) {
        return nullptr;
    }
    return new_video_filter<filter_get_image>({
        int_default("colorspace", profile->colorspace),
    });
}

} // extern "C"
