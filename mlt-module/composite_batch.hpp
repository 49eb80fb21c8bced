// The layers of one frame's compositors, collected bottom-up and flushed
// once by the topmost compositor: through the composite GPU service when it
// takes them, else through the CPU layer transform.
#pragma once

#include "transform_pixels.hpp"

#include <framework/mlt.h>

#include <cstdint>

extern "C" {

// One layer job and one batch entry. The destination is the background:
// compositing is in place.
struct tavik_composite_slice {
    uint8_t* destination;
    uint8_t* background;
    const uint8_t* layer;
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t layer_width;
    int32_t layer_height;
    int32_t layer_stride;
    int32_t bytes_per_channel; // 1 rgba, 2 rgba64
    tavik_transform_params params;
    int32_t static_source;
    mlt_frame b_frame;    // held while the slice refers to its data
    uint8_t* owned_layer; // released with the slice (MLT pool)
    tavik_mask_parsed masks;
    const void* plan; // the B frame's GPU plan when the layer came as one
};

inline constexpr int kTavikCompositeBatchCapacity = 64;

struct tavik_composite_batch {
    tavik_composite_slice slices[kTavikCompositeBatchCapacity];
    int32_t count;
    uint8_t* pending_background; // painted only when someone needs the pixels
    int64_t pending_pixels;
    int32_t pending_alpha; // 0 or 255
    int32_t pending_deep;
};

struct tavik_composite_gpu_layer {
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t stride;
    tavik_transform_params params;
    const void* native_420;
    const void* d3d11_image;
    const void* native_422;
    const void* plan;
    int32_t deep;
};

// A composite handed to a GPU plan as its source instead of being flushed.
struct tavik_composite_source {
    const tavik_composite_gpu_layer* layers;
    uint32_t count;
    int32_t depth;
    const uint8_t* background; // null when a pending background is left to the GPU
    int32_t transparent;
    int32_t background_stride;
    void* deferred;
    uint16_t* (*materialize)(void* deferred);
};

struct tavik_deferred_composite {
    tavik_composite_batch* batch;
    tavik_composite_gpu_layer layers[kTavikCompositeBatchCapacity];
    uint8_t* image;
    int32_t width;
    int32_t height;
    int32_t depth;
    uint16_t* wide; // the 16-bit copy of an 8-bit composite, made once
    tavik_composite_source source;
};

void tavik_composite_batch_layers(const tavik_composite_batch* batch, tavik_composite_gpu_layer* layers);
void tavik_composite_release_slice(tavik_composite_slice* slice);
void tavik_composite_release_all(tavik_composite_batch* batch);
int tavik_composite_flush(tavik_composite_batch* batch, void* present, void* capture);
void tavik_composite_fill_pending(tavik_composite_batch* batch, uint8_t* image);
// Turns a layer that came as a GPU plan into CPU pixels: 0, or an MLT error
// (1 when it was 0 or 1).
int tavik_composite_materialize(tavik_composite_slice* slice);
// Composites one slice now on the CPU, in row slices on the job pool.
int tavik_composite_render_slices(tavik_composite_slice* slice);
int tavik_composite_run_slices(tavik_composite_slice* slice);

// TAVIK_COMPOSITE_TIMING: whether timing lines are written, and writing one
// (to the file the variable names, else to standard error).
int tavik_composite_timing_on(void);
void tavik_composite_timing_write(const char* line);

// The narrow interface to the GPU composite (the GL layer composite): 0
// when the GPU composited, anything else sends the caller to the CPU.
int tavik_composite_gpu_service_set_disabled(int disabled);
int tavik_composite_gpu_service_available(void);
int tavik_composite_gpu_service_native_yuv_available(void);
int tavik_composite_gpu_service_rgba(uint8_t* destination, const uint8_t* background, const uint8_t* layer, int width,
                                     int height, int destination_stride, int background_stride, int layer_width,
                                     int layer_height, int layer_stride, const tavik_transform_params* params);
int tavik_composite_gpu_service_rgba_batch(uint8_t* destination, const uint8_t* background, int width, int height,
                                           int destination_stride, int background_stride,
                                           const tavik_composite_gpu_layer* layers, int count);
int tavik_composite_gpu_service_rgba_batch_present(uint8_t* destination, const uint8_t* background, int width,
                                                   int height, int destination_stride, int background_stride,
                                                   const tavik_composite_gpu_layer* layers, int count,
                                                   void* present);
int tavik_composite_gpu_service_rgba_batch_observed(uint8_t* destination, const uint8_t* background, int width,
                                                    int height, int destination_stride, int background_stride,
                                                    int depth, const tavik_composite_gpu_layer* layers, int count,
                                                    void* present, void* capture);
int tavik_composite_gpu_service_batches(const tavik_transform_params* params, int depth);

} // extern "C"
