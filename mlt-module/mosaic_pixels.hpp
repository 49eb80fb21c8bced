// Mosaic: the picture divided into a grid of flat cells, each the colour of
// its centre pixel or its average. Axis tables replace per-pixel divisions.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_mosaic_block {
    uint32_t start;  // first pixel of the block
    uint32_t end;    // one past its last pixel; 0 when no pixel maps to it
    uint32_t sample; // the pixel at the block's centre
    uint32_t unused; // always 0
};

struct tavik_mosaic_node {
    int in_use;
    tavik_mosaic_node* next;
};

struct tavik_mosaic_context;

tavik_mosaic_context* tavik_mosaic_context_new();
void tavik_mosaic_context_free(tavik_mosaic_context* context);
tavik_mosaic_node* tavik_mosaic_context_acquire(tavik_mosaic_context* context);
void tavik_mosaic_context_release(tavik_mosaic_node* node);
uint64_t tavik_mosaic_context_retained_bytes(const tavik_mosaic_context* context);

// `pixel_map` holds `length` entries, `blocks_out` holds `blocks` records.
int tavik_mosaic_axis(int length, int blocks, uint32_t* pixel_map, tavik_mosaic_block* blocks_out);

int tavik_mosaic_worker_rgba(tavik_mosaic_node* node, uint8_t* pixels, int width, int height, int stride,
                             int horizontal_blocks, int vertical_blocks, int sharp);
int tavik_mosaic_worker_rgba64(tavik_mosaic_node* node, uint16_t* pixels, int width, int height, int stride,
                               int horizontal_blocks, int vertical_blocks, int sharp);

} // extern "C"

namespace tavik::module {

inline constexpr int kMosaicMaxBlocks = 1920;

// Below 2 acts as 1, above 1920 as 1920.
int mosaic_clamp_blocks(int blocks);

} // namespace tavik::module
