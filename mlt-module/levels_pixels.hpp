// Levels: per channel, an input range stretched to an output range through
// a gamma curve, on the 0..255 scale the parameters are given in.
#pragma once

#include <cstdint>
#include <span>

extern "C" {

struct tavik_levels_parameters {
    double input_black;
    double input_white;
    double gamma;
    double output_black;
    double output_white;
};

int tavik_levels_is_identity(const tavik_levels_parameters* block);
int tavik_levels_validate_channels(const tavik_levels_parameters* blocks);
// Three tables of 65,536 entries (red, green, blue).
int tavik_levels_build_tables16(const tavik_levels_parameters* blocks, uint16_t* tables);

// Kernels over three blocks (red, green, blue); strides are in bytes.
int tavik_levels_rgba_channels(uint8_t* pixels, int width, int rows, int stride,
                               const tavik_levels_parameters* blocks);
int tavik_levels_rgba64_channels(uint16_t* pixels, int width, int rows, int stride,
                                 const tavik_levels_parameters* blocks);
// The same with one block for all three channels.
int tavik_levels_rgba(uint8_t* pixels, int width, int rows, int stride, const tavik_levels_parameters* block);
int tavik_levels_rgba64(uint16_t* pixels, int width, int rows, int stride,
                        const tavik_levels_parameters* block);

} // extern "C"

namespace tavik::gpu_effects {

// The packed 16-bit table of the levels operation: the red table alone when
// green and blue equal it, else red, green and blue one after the other.
// Kept per thread and rebuilt only when the blocks change; empty when the
// blocks cannot be built (the kept table stays). The span is valid until
// this thread's next call.
std::span<const uint16_t> levels_lut16(const tavik_levels_parameters* blocks);

} // namespace tavik::gpu_effects
