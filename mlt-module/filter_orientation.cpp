// tavik.orientation: turns a source picture upright and publishes the new
// display geometry, as an MLT filter and as the plan's size-changing
// operation.
#include "filter_skeleton.hpp"
#include "gpu_plan.hpp"
#include "orientation_pixels.hpp"
#include "service_inits.hpp"

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace tavik::module;

struct OrientationSettings {
    int32_t source_width;
    int32_t source_height;
    int32_t rotation;
    int32_t flip;
};

OrientationSettings read_settings(mlt_filter filter) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    return {mlt_properties_get_int(properties, "source_width"), mlt_properties_get_int(properties, "source_height"),
            mlt_properties_get_int(properties, "rotation"), mlt_properties_get_int(properties, "flip_horizontal")};
}

bool turns(int rotation) { return rotation == 90 || rotation == 270; }

int publish_display_geometry(mlt_frame frame, int width, int height, int rotation, int flip) {
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    const int out_w = turns(rotation) ? height : width;
    const int out_h = turns(rotation) ? width : height;
    mlt_properties_set_int(properties, "width", out_w);
    mlt_properties_set_int(properties, "height", out_h);
    mlt_properties_set_int(properties, "meta.media.width", out_w);
    mlt_properties_set_int(properties, "meta.media.height", out_h);
    mlt_properties_set_double(properties, "aspect_ratio",
                              tavik_orientation_sample_aspect(rotation, mlt_frame_get_aspect_ratio(frame)));
    int alpha_size = 0;
    uint8_t* alpha = mlt_frame_get_alpha_size(frame, &alpha_size);
    if (alpha == nullptr) {
        return 0;
    }
    if (static_cast<long long>(alpha_size) != static_cast<long long>(width) * height) {
        // A mask of another size belongs to another picture; turning it
        // would misplace it, so it is dropped.
        mlt_frame_set_alpha(frame, nullptr, 0, nullptr);
        return 0;
    }
    auto* turned = static_cast<uint8_t*>(mlt_pool_alloc(alpha_size));
    if (turned == nullptr) {
        return 1;
    }
    if (tavik_orientation_gray8(alpha, width, height, width, turned, out_w, rotation, flip) != 0 ||
        mlt_frame_set_alpha(frame, turned, alpha_size, mlt_pool_release) != 0) {
        mlt_pool_release(turned);
        return 1;
    }
    return 0;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const OrientationSettings s = read_settings(filter);
    const int requested_w = *width;
    const int requested_h = *height;
    const int wanted = mlt_working_format_for(static_cast<int>(*format));
    *format = static_cast<mlt_image_format>(wanted);
    int got_w = s.source_width;
    int got_h = s.source_height;
    uint8_t* source = nullptr;
    int error = mlt_frame_get_image(frame, &source, format, &got_w, &got_h, 0);
    if (error != 0 || source == nullptr || got_w != s.source_width || got_h != s.source_height ||
        static_cast<int>(*format) != wanted) {
        mlt_log_debug(MLT_FILTER_SERVICE(filter), "source %dx%d rotation %d: upstream returned %dx%d error %d\n",
                      s.source_width, s.source_height, s.rotation, got_w, got_h, error);
        return error == 0 || error == 1 ? 1 : error;
    }
    const int out_w = turns(s.rotation) ? got_h : got_w;
    const int out_h = turns(s.rotation) ? got_w : got_h;
    const long long row_bytes = static_cast<long long>(out_w) * 4;
    if (out_w <= 0 || out_w > kMaxWidthRgba || out_h <= 0 || row_bytes * out_h > INT_MAX) {
        return 1;
    }
    const int size = static_cast<int>(row_bytes * out_h);
    auto* turned = static_cast<uint8_t*>(mlt_pool_alloc(size));
    if (turned == nullptr) {
        return 1;
    }
    if (tavik_orientation_rgba(source, got_w, got_h, got_w * 4, turned, out_w * 4, s.rotation, s.flip) != 0 ||
        mlt_frame_set_image(frame, turned, size, mlt_pool_release) != 0) {
        mlt_pool_release(turned);
        return 1;
    }
    if (publish_display_geometry(frame, got_w, got_h, s.rotation, s.flip) != 0) {
        return 1;
    }
    mlt_log_debug(MLT_FILTER_SERVICE(filter), "source %dx%d rotation %d flip %d -> %dx%d (requested %dx%d)\n",
                  got_w, got_h, s.rotation, s.flip, out_w, out_h, requested_w, requested_h);
    *image = turned;
    *width = out_w;
    *height = out_h;
    return 0;
}

bool settings_valid(const OrientationSettings& s) {
    return (s.rotation == 0 || s.rotation == 90 || s.rotation == 180 || s.rotation == 270) &&
           (s.flip == 0 || s.flip == 1) && s.source_width >= 1 && s.source_width <= kTavikGpuMaxSide &&
           s.source_height >= 1 && s.source_height <= kTavikGpuMaxSide;
}

int orientation_operation(mlt_filter filter, mlt_frame, tavik_gpu_op* op, int* active) {
    const OrientationSettings s = read_settings(filter);
    op->kind = kGpuOpKindOrientation;
    store_block(op, s);
    *active = 1;
    return settings_valid(s) ? 0 : 1;
}

int orientation_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const OrientationSettings s = block_at<OrientationSettings>(op);
    // The buffer holds exactly the input picture; any other size would send
    // the copy past its end.
    if (width != s.source_width || height != s.source_height || width > kMaxWidthRgba64) {
        return 1;
    }
    const size_t values = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[values]);
    if (!copy) {
        return 1;
    }
    std::memcpy(copy.get(), pixels, values * sizeof(uint16_t));
    const int out_w = turns(s.rotation) ? height : width;
    return tavik_orientation_rgba64(copy.get(), width, height, width * 8, pixels, out_w * 8, s.rotation, s.flip);
}

void orientation_mark_output(mlt_frame frame, const tavik_gpu_op* op, int, int) {
    const OrientationSettings s = block_at<OrientationSettings>(op);
    if (publish_display_geometry(frame, s.source_width, s.source_height, s.rotation, s.flip) != 0) {
        mlt_frame_set_alpha(frame, nullptr, 0, nullptr);
    }
}

constexpr const char* kServiceNames[] = {"tavik.orientation", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_orientation = {
    kServiceNames,
    kGpuOpKindOrientation,
    filter_get_image,
    orientation_operation,
    orientation_apply_cpu,
    orientation_mark_output,
};

void* tavik_orientation_init(mlt_profile, mlt_service_type, const char*, const void*) {
    return new_video_filter<filter_get_image>({
        int_default("source_width", 1),
        int_default("source_height", 1),
        int_default("rotation", 0),
        int_default("flip_horizontal", 0),
    });
}

} // extern "C"
