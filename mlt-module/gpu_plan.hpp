// The GPU plan: a frame's source picture and the operations of the module's
// filters that sit on it, collected instead of run. Whoever asks the frame for
// an ordinary image gets the plan run on the CPU.
#pragma once

#include "async_pool.hpp"
#include "gpu_effect.hpp"

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

inline constexpr int kTavikGpuPlanMaxOperations = 64;
inline constexpr int kTavikGpuMaxSide = 16384;

struct tavik_gpu_plan;

// The parameter content of an operation of kind 43.
struct tavik_gpu_transition_op {
    int32_t kind;
    double progress;
    int32_t width;
    int32_t height;
    tavik_gpu_plan* nested_plan;    // owned by the second frame
    const uint16_t* second_pixels;  // rgba64, owned by the second frame
    mlt_frame second_frame;
    mlt_service transition;
};
static_assert(sizeof(tavik_gpu_transition_op) <= sizeof(tavik_gpu_op::parameters));

using tavik_composite_materialize_fn = uint16_t* (*)(void* composite_source);

// Filled by the compositor's defer operation.
struct tavik_gpu_compositor_area {
    void* description[4];
    void* source;
    tavik_composite_materialize_fn materialize;
};

struct tavik_gpu_plan {
    uint16_t* rgba64;
    const uint8_t* y_plane;
    const uint8_t* u_plane;
    const uint8_t* v_plane;
    int32_t y_stride;
    int32_t u_stride;
    int32_t v_stride;
    int32_t colorspace;
    int32_t full_range;
    mlt_frame converter_frame;
    void* hardware_frame;
    mlt_frame hardware_frame_owner;
    void* d3d11_frame;
    mlt_frame d3d11_frame_owner;
    tavik_gpu_compositor_area compositor;
    int32_t source_width;
    int32_t source_height;
    int32_t output_width;
    int32_t output_height;
    int32_t operation_count;
    tavik_gpu_op operations[kTavikGpuPlanMaxOperations];
};

// The compositor's entry on a frame stack and its defer operation: 0 deferred
// into the area, 1 declined, anything else an error.
using tavik_gpu_defer_fn = int (*)(mlt_frame frame, int* width, int* height, tavik_gpu_compositor_area* area);
struct tavik_gpu_compositor {
    mlt_get_image image;
    tavik_gpu_defer_fn defer;
};

struct tavik_gpu_pull_request {
    mlt_frame frame;
    mlt_frame parent;
    mlt_frame hook_background;
    mlt_service transition;
    uint8_t* image;
    mlt_image_format format;
    int width;
    int height;
    tavik_gpu_plan* plan;
    async_job job; // chain pulls only
    int result;
};

// Registry (the 43 kinds in order; kinds whose effect this build lacks have
// no entry).
const tavik_gpu_effect* tavik_gpu_effect_for_image(mlt_get_image image);
const tavik_gpu_effect* tavik_gpu_effect_for_kind(int kind);

bool tavik_gpu_plan_valid(const tavik_gpu_plan* plan, int width, int height);
bool tavik_gpu_op_valid(const tavik_gpu_op* op);
bool tavik_film_parameters_valid(const void* parameters);
bool tavik_gpu_transition_op_valid(const tavik_gpu_transition_op* op);

int tavik_gpu_plan_acquire(mlt_frame frame, int width, int height, tavik_gpu_plan** plan);
int tavik_gpu_plan_pull(tavik_gpu_pull_request* request);
uint16_t* tavik_gpu_plan_cpu_source(tavik_gpu_plan* plan);
int tavik_gpu_plan_apply_cpu(const tavik_gpu_plan* plan, uint16_t* pixels);
void tavik_gpu_plan_set_compositor(const tavik_gpu_compositor* compositor);
int tavik_gpu_plan_passthrough_format(void);
int tavik_native_yuv_source(mlt_frame frame);
bool tavik_native_yuv_geometry(mlt_frame frame, int width, int height);
int tavik_d3d11_core(void);
int tavik_native_d3d11_frames(void);

} // extern "C"

namespace tavik::module {

inline constexpr int kGpuOpKindOrientation = 20;
inline constexpr int kGpuOpKindTransition = 43;

// The frame's picture as 16-bit RGBA of the size asked (MLT's rgba widened
// x257 where MLT cannot carry rgba64), owned by the frame. 0, an MLT error,
// or 1.
int fetch_rgba64(mlt_frame frame, uint16_t** pixels, int* width, int* height, int writable);

// Widens an rgba picture x257 into a pool buffer owned by the frame.
int widen_onto_frame(mlt_frame frame, const uint8_t* rgba, int width, int height, uint16_t** pixels);

// Runs one operation through its registered CPU function at the given size,
// which it updates (an orientation may swap it). 0 or 1.
int apply_operation_cpu(const tavik_gpu_op& op, uint16_t* pixels, int* width, int* height);

} // namespace tavik::module
