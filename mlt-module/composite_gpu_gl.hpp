// The layer composite on the GL effect context: a batch of up to 64 layers
// (pixels, native YUV or GPU plans) drawn over the canvas one dispatch per
// layer in track order, then read back into the frame. Every answer other
// than 0 sends the caller to the CPU layer transform.
#pragma once

#include "composite_batch.hpp"
#include "effect_gl.hpp"
#include "gpu_plan.hpp"

#include <cstdint>

extern "C" {

// A native 4:2:0 layer's three planes, and a packed 4:2:2 (YUYV) layer.
struct tavik_composite_native_420 {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t y_stride;
    int32_t u_stride;
    int32_t v_stride;
};
struct tavik_composite_native_422 {
    const uint8_t* data;
    int32_t stride;
    int32_t full_range;
};

// 1 when the composite can run on the registered context, else 0.
int tavik_gl_available(void);
// Sets the composite's disabled flag; the previous value (1 with no context).
int tavik_gl_set_disabled(int disabled);
// 1 when the layer's masks are within the GPU's limits.
int tavik_gl_masks_supported(const tavik_transform_params* params);
// 0 done, 1 not acceptable or not available here, 2 GPU failure.
int tavik_gl_batch(uint8_t* destination, const uint8_t* background, int width, int height, int destination_stride,
                   int background_stride, const tavik_composite_gpu_layer* layers, int count);
int tavik_gl_batch_observed(uint8_t* destination, const uint8_t* background, int width, int height,
                            int destination_stride, int background_stride, const tavik_composite_gpu_layer* layers,
                            int count, void* capture);
int tavik_gl_batch_present(uint8_t* destination, const uint8_t* background, int width, int height,
                           int destination_stride, int background_stride, int depth,
                           const tavik_composite_gpu_layer* layers, int count, void* present, void* capture);

} // extern "C"

namespace tavik {

inline constexpr const char* kGlCompositeLibrary = "tavik.composite";

// The batch on a given context (the C entry points use the registered one).
int gl_batch_present(const tavik_gl_effect_context* handle, uint8_t* destination, const uint8_t* background,
                     int width, int height, int destination_stride, int background_stride, int depth,
                     const tavik_composite_gpu_layer* layers, int count, void* present, void* capture);
// Queues (with `wait`, finishes) the composite kernels' compilation.
void prewarm_gl_composite(const tavik_gl_effect_context* handle, bool wait);
bool gl_layer_valid(const tavik_composite_gpu_layer& layer);

} // namespace tavik
