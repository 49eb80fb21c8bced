// The video transitions of tavik.transition (every kind but the compositor):
// MLT's get-image that mixes the b-frame into the a-frame, and the plan
// operation that does the same on 16-bit pictures.
#include "async_pool.hpp"
#include "gpu_plan.hpp"
#include "pixel_formats.hpp"
#include "service_inits.hpp"
#include "transition_pixels.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using tavik::module::kGpuOpKindTransition;

enum class Depth { yuv422, rgba, rgba64 };

struct MixJob {
    Depth depth;
    int kind;
    double progress;
    bool spatial;
    uint8_t* a;
    const uint8_t* b;
    uint8_t* out;
    uint8_t* a_alpha;
    const uint8_t* b_alpha;
    uint8_t* out_alpha;
    int width;
    int height;
    int stride;
};

// The B frame's picture, fetched on a pool worker while the render thread
// fetches A's: the two clips of a mix come from separate producers, and
// each widens its own decoded picture to the working format, which one
// after the other took two thirds of a mixed frame.
struct SecondFetch {
    async_job job;
    mlt_frame frame;
    uint8_t* image;
    mlt_image_format format;
    int width;
    int height;
    int error;
};

void run_second_fetch(void* data) {
    auto* f = static_cast<SecondFetch*>(data);
    f->error = mlt_frame_get_image(f->frame, &f->image, &f->format, &f->width, &f->height, 0);
}

// As for the GPU plan's transitions: "0" pulls B after A.
bool overlap_allowed() {
    const char* v = std::getenv("TAVIK_TRANSITION_OVERLAP");
    return v == nullptr || std::strcmp(v, "0") != 0;
}

bool prefers_yuv422(int kind) {
    return (kind >= 1 && kind <= 7) || (kind >= 11 && kind <= 31) || kind == 33 || kind == 35 || kind == 36;
}

int mix_slice(int, int index, int jobs, void* data) {
    auto* job = static_cast<MixJob*>(data);
    int first = 0;
    const int rows = mlt_slices_size_slice(jobs, index, job->height, &first);
    if (rows < 1) {
        return 0;
    }
    const int64_t offset = static_cast<int64_t>(first) * job->stride;
    const int64_t alpha_offset = static_cast<int64_t>(first) * job->width;
    const int w = job->width;
    const int s = job->stride;
    const double p = job->progress;
    switch (job->depth) {
    case Depth::yuv422:
        if (job->spatial) {
            tavik_transition_spatial_yuv422(job->out + offset, job->a, job->b,
                                            job->out_alpha != nullptr ? job->out_alpha + alpha_offset : nullptr,
                                            job->a_alpha, job->b_alpha, w, rows, p, s, s, s, w, first, job->height,
                                            job->kind);
        } else {
            tavik_transition_yuv422(job->a + offset, job->b + offset,
                                    job->a_alpha != nullptr ? job->a_alpha + alpha_offset : nullptr,
                                    job->b_alpha != nullptr ? job->b_alpha + alpha_offset : nullptr, w, rows, s, s,
                                    p, w, first, job->height, job->kind);
        }
        break;
    case Depth::rgba:
        if (job->spatial) {
            tavik_transition_spatial_rgba(job->out + offset, job->a, job->b, w, rows, s, s, s, p, first, job->height,
                                          job->kind);
        } else {
            tavik_transition_rgba(job->a + offset, job->b + offset, w, rows, s, s, first, job->height, p, job->kind);
        }
        break;
    case Depth::rgba64:
        if (job->spatial) {
            tavik_transition_spatial_rgba64(reinterpret_cast<uint16_t*>(job->out + offset),
                                            reinterpret_cast<const uint16_t*>(job->a),
                                            reinterpret_cast<const uint16_t*>(job->b), w, rows, s, s, s, p, first,
                                            job->height, job->kind);
        } else {
            tavik_transition_rgba64(reinterpret_cast<uint16_t*>(job->a + offset),
                                    reinterpret_cast<const uint16_t*>(job->b + offset), w, rows, s, s, first,
                                    job->height, p, job->kind);
        }
        break;
    }
    return 0;
}

int transition_operation(mlt_filter service, mlt_frame frame, tavik_gpu_op* op, int* active) {
    auto transition = reinterpret_cast<mlt_transition>(service);
    const int kind = mlt_properties_get_int(MLT_TRANSITION_PROPERTIES(transition), "kind");
    const double progress = mlt_transition_get_progress(transition, frame);
    if (tavik_transition_kind_runs_on_gpu(kind) == 0 || !std::isfinite(progress)) {
        return 1;
    }
    tavik_gpu_transition_op t{};
    t.kind = kind;
    t.progress = std::min(std::max(progress, 0.0), 1.0);
    t.transition = MLT_TRANSITION_SERVICE(transition);
    op->kind = kGpuOpKindTransition;
    std::memcpy(op->parameters, &t, sizeof t);
    *active = 1;
    return 0;
}

int transition_apply_cpu(uint16_t* pixels, int width, int height, const tavik_gpu_op* op) {
    tavik_gpu_transition_op t;
    std::memcpy(&t, op->parameters, sizeof t);
    if (pixels == nullptr || width != t.width || height != t.height || width < 1 || height < 1 ||
        width > tavik::module::kMaxWidthRgba64) {
        return 1;
    }
    const size_t values = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<uint16_t> nested;
    const uint16_t* b = t.second_pixels;
    if (t.nested_plan != nullptr) {
        const uint16_t* source = tavik_gpu_plan_cpu_source(t.nested_plan);
        if (source == nullptr || t.nested_plan->source_width != width || t.nested_plan->source_height != height) {
            return 1;
        }
        nested.assign(source, source + values);
        if (tavik_gpu_plan_apply_cpu(t.nested_plan, nested.data()) != 0) {
            return 1;
        }
        b = nested.data();
    }
    if (b == nullptr) {
        return 1;
    }
    const int stride = width * 8;
    if (tavik_transition_kind_is_spatial(t.kind) != 0) {
        std::vector<uint16_t> out(values);
        if (tavik_transition_spatial_rgba64(out.data(), pixels, b, width, height, stride, stride, stride, t.progress,
                                            0, height, t.kind) != 0) {
            return 1;
        }
        std::memcpy(pixels, out.data(), values * sizeof(uint16_t));
        return 0;
    }
    return tavik_transition_rgba64(pixels, b, width, height, stride, stride, 0, height, t.progress, t.kind);
}

constexpr const char* kServiceNames[] = {"tavik.transition", ""};

} // namespace

extern "C" {

const tavik_gpu_effect tavik_gpu_effect_transition = {
    kServiceNames, kGpuOpKindTransition, tavik_transition_mix_get_image, transition_operation, transition_apply_cpu,
    nullptr,
};

int tavik_transition_mix_get_image(mlt_frame a_frame, uint8_t** image, mlt_image_format* format, int* width,
                                   int* height, int) {
    mlt_frame b_frame = mlt_frame_pop_frame(a_frame);
    auto transition = static_cast<mlt_transition>(mlt_frame_pop_service(a_frame));
    if (b_frame == nullptr || transition == nullptr) {
        return 1;
    }
    const int kind = mlt_properties_get_int(MLT_TRANSITION_PROPERTIES(transition), "kind");
    if (tavik_transition_kind_is_valid(kind) == 0) {
        return 1;
    }
    const int requested = static_cast<int>(*format);
    Depth depth = Depth::rgba;
    if (requested >= tavik::module::kFormatYuv422p16 && requested <= tavik::module::kFormatRgba64) {
        depth = tavik::module::kMltHasRgba64 ? Depth::rgba64 : Depth::rgba;
    } else if (prefers_yuv422(kind) && a_frame->convert_image != nullptr && b_frame->convert_image != nullptr) {
        depth = Depth::yuv422;
    }
    const mlt_image_format working = depth == Depth::yuv422 ? mlt_image_yuv422
                                     : depth == Depth::rgba  ? mlt_image_rgba
                                                             : static_cast<mlt_image_format>(tavik::module::kFormatRgba64);
    *format = working;
    // B is asked at the size asked of A, which A answers at; an unknown
    // size is learnt from A first.
    SecondFetch second{};
    second.frame = b_frame;
    second.format = working;
    second.width = *width;
    second.height = *height;
    const bool overlapped = *width > 0 && *height > 0 && overlap_allowed();
    if (overlapped) {
        tavik_async_start_chain(&second.job, run_second_fetch, &second);
    }
    int error = mlt_frame_get_image(a_frame, image, format, width, height, 1);
    if (overlapped) {
        tavik_async_join(&second.job);
    }
    if (error > 1) {
        return error;
    }
    if (error != 0 || *image == nullptr || *width <= 0 || *height <= 0 || *format != working) {
        return 1;
    }
    if (!overlapped) {
        second.width = *width;
        second.height = *height;
        run_second_fetch(&second);
    }
    if (second.error != 0) {
        return second.error;
    }
    const uint8_t* b_image = second.image;
    if (b_image == nullptr || second.format != working || second.width != *width || second.height != *height) {
        return 1;
    }
    const int bytes = depth == Depth::yuv422 ? 2 : depth == Depth::rgba64 ? 8 : 4;
    const int max_width = depth == Depth::yuv422 ? 0x3fffffff : depth == Depth::rgba64 ? 0xfffffff : 0x1fffffff;
    if (*width > max_width) {
        return 1;
    }
    const bool spatial = tavik_transition_kind_is_spatial(kind) != 0;
    MixJob job{};
    job.depth = depth;
    job.kind = kind;
    job.spatial = spatial;
    job.a = *image;
    job.b = b_image;
    job.width = *width;
    job.height = *height;
    job.stride = *width * bytes;
    if (*height > INT_MAX / job.stride) {
        return 1;
    }
    const int size = job.stride * *height;
    if (spatial) {
        job.out = static_cast<uint8_t*>(mlt_pool_alloc(size));
        if (job.out == nullptr) {
            return 1;
        }
    }
    if (depth == Depth::yuv422) {
        job.a_alpha = mlt_frame_get_alpha(a_frame);
        job.b_alpha = mlt_frame_get_alpha(b_frame);
        if (spatial && (job.a_alpha != nullptr || job.b_alpha != nullptr)) {
            job.out_alpha = static_cast<uint8_t*>(mlt_pool_alloc(*width * *height));
            if (job.out_alpha == nullptr) {
                mlt_pool_release(job.out);
                return 1;
            }
        }
    }
    job.progress = mlt_transition_get_progress(transition, a_frame);
    mlt_slices_run_normal(0, mix_slice, &job);
    if (!spatial) {
        return 0;
    }
    if (mlt_frame_set_image(a_frame, job.out, size, mlt_pool_release) != 0) {
        mlt_pool_release(job.out);
        mlt_pool_release(job.out_alpha);
        return 1;
    }
    if (job.out_alpha != nullptr &&
        mlt_frame_set_alpha(a_frame, job.out_alpha, *width * *height, mlt_pool_release) != 0) {
        mlt_pool_release(job.out_alpha);
        return 1;
    }
    *image = job.out;
    return 0;
}

} // extern "C"
