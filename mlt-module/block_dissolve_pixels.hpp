// Block dissolve: blocks of a fixed grid turn transparent in a fixed
// pseudo-random order as completion rises.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_block_dissolve_parameters {
    int32_t block_width;
    int32_t block_height;
    double completion; // percent, 0...100
};

int tavik_block_dissolve_validate(const tavik_block_dissolve_parameters* parameters);
// 0 at completion <= 0, 2^32 at completion >= 100.
uint64_t tavik_block_dissolve_threshold(double completion);
uint32_t tavik_block_dissolve_hash(uint32_t column_block, uint32_t row_block);
// `row_offset` is the picture row of the buffer's first row, so that slices
// share one block grid.
int tavik_block_dissolve_rgba(uint8_t* pixels, int width, int height, int stride, int row_offset,
                              const tavik_block_dissolve_parameters* parameters);
int tavik_block_dissolve_rgba64(uint16_t* pixels, int width, int height, int stride, int row_offset,
                                const tavik_block_dissolve_parameters* parameters);

} // extern "C"

namespace tavik::module {

// Rounds a block size property (halves up); false when it is not finite or
// outside 1...32768 before or after rounding.
bool block_dissolve_round_size(double value, int32_t* rounded);

} // namespace tavik::module
