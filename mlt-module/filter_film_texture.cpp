// tavik.grain and tavik.glow: the film-texture filter under its two names,
// as an MLT filter and a plan operation. Both work at 16 bits: an 8-bit
// picture is textured on a widened copy.
#include "effect_gl_context.hpp"
#include "film_texture_gl.hpp"
#include "film_texture_pixels.hpp"
#include "filter_skeleton.hpp"
#include "gpu_plan.hpp"
#include "row_slices.hpp"
#include "service_inits.hpp"
#include "widened_copy.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using namespace tavik::module;

constexpr const char* kGlContextProperty = "_tavik.gl_context";

void release_gl_context(void* handle) { tavik_gl_effect_context_release(static_cast<tavik_gl_effect_context*>(handle)); }

// False for settings the frame cannot use.
bool parameters_for_frame(mlt_filter filter, mlt_frame frame, tavik_film_metal_parameters* p) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    *p = {};
    p->mode = mlt_properties_get_int(properties, "glow");
    p->amount = mlt_properties_get_double(properties, "amount");
    p->frame = mlt_filter_get_position(filter, frame);
    if (p->mode == 1 && p->amount != 0.0) {
        const double radius = mlt_properties_get_double(properties, "radius");
        if (!std::isfinite(radius) || radius < 0.0 || radius > 200.0) {
            return false;
        }
        p->radius = static_cast<int32_t>(std::lround(radius));
        p->threshold = mlt_properties_get_double(properties, "threshold");
    }
    return tavik_film_parameters_valid(p);
}

int cpu_texture(uint16_t* pixels, int width, int height, const tavik_film_metal_parameters& p,
                tavik_film_runner runner) {
    if (p.mode == 1) {
        return tavik_glow_rgba64_sliced(pixels, width, height, p.radius, runner, p.amount, p.threshold);
    }
    return tavik_grain_rgba64_sliced(pixels, width, height, static_cast<uint32_t>(p.frame), runner, p.amount);
}

int texture(mlt_filter filter, mlt_frame frame, uint16_t* pixels, int width, int height,
            const tavik_film_metal_parameters& p) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const auto* context = static_cast<const tavik_gl_effect_context*>(
        mlt_properties_get_data(properties, kGlContextProperty, nullptr));
    if (mlt_properties_get_int(properties, "gpu") == 1 &&
        tavik_film_texture_gl(context, pixels, width, height, &p) == 0) {
        mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "tavik.film_texture.gpu", 1);
        return 0;
    }
    return cpu_texture(pixels, width, height, p, run_sliced_pass);
}

int get_image(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height, int writable) {
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    tavik_film_metal_parameters p;
    if (!parameters_for_frame(filter, frame, &p)) {
        return 1;
    }
    if (p.amount == 0.0) {
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    tavik_image_trace* trace =
        tavik_image_trace_begin(frame, MLT_FILTER_SERVICE(filter), p.mode == 1 ? "glow" : "grain");
    *format = static_cast<mlt_image_format>(kFormatRgba64);
    const int fetched = fetch_working_image(frame, image, format, width, height);
    tavik_image_trace_upstream(trace);
    if (fetched != 0) {
        return fetched;
    }
    int status = 1;
    if (*format == static_cast<mlt_image_format>(kFormatRgba64)) {
        status = texture(filter, frame, reinterpret_cast<uint16_t*>(*image), *width, *height, p);
    } else if (*format == static_cast<mlt_image_format>(kFormatRgba)) {
        // MLT 7.12 carries no rgba64.
        auto kernel = [&](uint16_t* wide) { return texture(filter, frame, wide, *width, *height, p); };
        status = run_on_widened_copy(*image, *width, *height, kernel);
    }
    return tavik_image_trace_finish(trace, status);
}

int film_operation(mlt_filter filter, mlt_frame frame, tavik_gpu_op* op, int* active) {
    tavik_film_metal_parameters p;
    op->kind = kGpuOpKindFilm;
    if (!parameters_for_frame(filter, frame, &p)) {
        return 1;
    }
    store_block(op, p);
    if (p.amount == 0.0) {
        return 0;
    }
    if (mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "gpu") == 0) {
        return 1;
    }
    *active = 1;
    return 0;
}

int film_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    const tavik_film_metal_parameters p = block_at<tavik_film_metal_parameters>(op);
    return cpu_texture(pixels, width, height, p, nullptr);
}

constexpr const char* kServiceNames[] = {"tavik.grain", "tavik.glow", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_film = {
    kServiceNames,
    kGpuOpKindFilm,
    get_image,
    film_operation,
    film_apply_cpu,
    nullptr,
};

void* tavik_film_texture_init(mlt_profile, mlt_service_type, const char* name, const void*) {
    mlt_filter filter = new_video_filter<get_image>();
    if (filter == nullptr) {
        return nullptr;
    }
    const bool glow = name != nullptr && std::strcmp(name, "tavik.glow") == 0;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "glow", glow ? 1 : 0);
    mlt_properties_set_double(properties, "amount", glow ? 1.0 : 0.1);
    mlt_properties_set_double(properties, "radius", 60.0);
    mlt_properties_set_double(properties, "threshold", 0.5);
    const char* gpu = std::getenv("TAVIK_EFFECT_GPU");
    const bool use_gpu = gpu == nullptr || std::strcmp(gpu, "0") != 0;
    mlt_properties_set_int(properties, "gpu", use_gpu ? 1 : 0);
    // The own GPU path's context lives as long as the filter. Its kernels
    // are the plan's effect library, which the process compiles in the
    // background once plans or composites use the GPU; creating a filter
    // starts no compilation, and frames before the programs are ready run
    // on the CPU.
    if (tavik_gl_effect_context* context = tavik_gl_effect_context_acquire()) {
        mlt_properties_set_data(properties, kGlContextProperty, context, 0, release_gl_context, nullptr);
    }
    init_image_trace_property(filter);
    return filter;
}

} // extern "C"
