// tavik.four_color_gradient: a four-point colour field composited over the
// picture, as an MLT filter and a plan operation.
#include "filter_skeleton.hpp"
#include "four_color_gradient_pixels.hpp"
#include "linear_working.hpp"
#include "service_inits.hpp"
#include "sliced_kernel.hpp"

#include <cstdio>
#include <cstring>

namespace {

using namespace tavik::module;

// The pixel aspect travels in the last 8 bytes of the parameter area.
constexpr std::size_t kAspectOffset = sizeof(tavik_gpu_op::parameters) - sizeof(double);

constexpr double kDefaultX[4] = {0.25, 0.75, 0.25, 0.75};
constexpr double kDefaultY[4] = {0.25, 0.25, 0.75, 0.75};
constexpr double kDefaultColours[4][3] = {{255, 0, 0}, {255, 255, 0}, {0, 0, 255}, {0, 255, 0}};

tavik_four_color_gradient_parameters read_parameters(mlt_filter filter, mlt_frame frame) {
    const FrameProperties at(filter, frame);
    tavik_four_color_gradient_parameters p{};
    char name[32];
    const char* channels[3] = {"r", "g", "b"};
    for (int k = 0; k < 4; ++k) {
        std::snprintf(name, sizeof name, "point_%d_x", k + 1);
        p.point_x[k] = at.animated(name);
        std::snprintf(name, sizeof name, "point_%d_y", k + 1);
        p.point_y[k] = at.animated(name);
        for (int c = 0; c < 3; ++c) {
            std::snprintf(name, sizeof name, "color_%d_%s", k + 1, channels[c]);
            p.color[k][c] = at.animated(name);
        }
    }
    p.blend = at.animated("blend");
    p.jitter = at.animated("jitter");
    p.opacity = at.animated("opacity");
    p.blending_mode = at.integer("blending_mode");
    return p;
}

int filter_get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
                     int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const tavik_four_color_gradient_parameters block = read_parameters(filter, frame);
    const double aspect = frame_sar(filter, frame);
    if (tavik_four_color_gradient_validate(&block, aspect) != 0) {
        return 1;
    }
    if (tavik_four_color_gradient_is_identity(&block, aspect)) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    const int fetched = fetch_working_image(frame, image, format, width, height);
    if (fetched != 0) {
        return fetched;
    }
    const int status = run_banded_kernel(
        *image, *format, *width, *height,
        [&](uint8_t* pixels, int w, int h, int stride, int first, int count) {
            return tavik_four_color_gradient_rgba_rows(pixels, w, h, stride, first, count, &block, aspect);
        },
        [&](uint16_t* pixels, int w, int h, int stride, int first, int count) {
            return tavik_four_color_gradient_rgba64_rows(pixels, w, h, stride, first, count, &block, aspect);
        });
    if (status != 0) {
        return 1;
    }
    mark_full_range(frame);
    return 0;
}

int four_color_gradient_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    const tavik_four_color_gradient_parameters block = read_parameters(filter, frame);
    const double aspect = frame_sar(filter, frame);
    op->kind = kGpuOpKindFourColorGradient;
    store_block(op, block);
    store_block(op, aspect, kAspectOffset);
    if (tavik_four_color_gradient_validate(&block, aspect) != 0) {
        return 1;
    }
    if (!tavik_four_color_gradient_is_identity(&block, aspect)) {
        *active = 1;
    }
    return 0;
}

int four_color_gradient_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const auto block = block_at<tavik_four_color_gradient_parameters>(op);
    const auto aspect = block_at<double>(op, kAspectOffset);
    if (width > kMaxWidthRgba64) {
        return 1;
    }
    return tavik_four_color_gradient_rgba64(pixels, width, height, width * 8, &block, aspect);
}

constexpr const char* kServiceNames[] = {"tavik.four_color_gradient", ""};

} // namespace

static_assert(sizeof(tavik_four_color_gradient_parameters) + sizeof(double) <= sizeof(tavik_gpu_op::parameters));

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_four_color_gradient = {
    kServiceNames,
    kGpuOpKindFourColorGradient,
    filter_get_image,
    four_color_gradient_operation,
    four_color_gradient_apply_cpu,
    nullptr,
};

void* tavik_four_color_gradient_init(mlt_profile profile, mlt_service_type, const char*, const void*) {
    mlt_filter filter = new_video_filter<filter_get_image>();
    if (filter == nullptr) {
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    char name[32];
    const char* channels[3] = {"r", "g", "b"};
    for (int k = 0; k < 4; ++k) {
        std::snprintf(name, sizeof name, "point_%d_x", k + 1);
        mlt_properties_set_double(properties, name, kDefaultX[k]);
        std::snprintf(name, sizeof name, "point_%d_y", k + 1);
        mlt_properties_set_double(properties, name, kDefaultY[k]);
        for (int c = 0; c < 3; ++c) {
            std::snprintf(name, sizeof name, "color_%d_%s", k + 1, channels[c]);
            mlt_properties_set_double(properties, name, kDefaultColours[k][c]);
        }
    }
    mlt_properties_set_double(properties, "blend", 50.0);
    mlt_properties_set_double(properties, "jitter", 0.0);
    mlt_properties_set_double(properties, "opacity", 100.0);
    mlt_properties_set_int(properties, "blending_mode", 0);
    init_profile_sar(filter, profile);
    return filter;
}

} // extern "C"
