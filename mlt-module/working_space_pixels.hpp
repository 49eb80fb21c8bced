// Working space: decoding a source's transfer and primaries into Rec.709
// 16-bit linear light (or BT.1886-encoded codes), with HDR tone mapping.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_working_space_parameters {
    uint32_t source_primaries;
    uint32_t source_transfer;
    uint32_t tone_map;
    int32_t source_peak_nits;
    uint32_t output_linear;
};

// The tone curve (relative luminance, 1 is 100 nits), the HLG gain curve,
// the peak in nits and the transfer; 8,194 single-precision slots.
struct tavik_hdr_tone_curve {
    float tone[4096];
    float hlg_gain[4096];
    float peak;
    int32_t transfer;
};

int tavik_input_transfer_is_hdr(int transfer);
// 65,536 floats: PQ in nits for 5, HLG scene light for 6; null otherwise.
const float* tavik_hdr_decode_table(int transfer);
int tavik_prepare_hdr_tone_curve(tavik_hdr_tone_curve* curve, int transfer, int tone_map, float peak_nits);
float tavik_tone_map_hdr_luminance(const tavik_hdr_tone_curve* curve, float luminance_nits);
void tavik_decode_hdr_rgb(const tavik_hdr_tone_curve* curve, uint16_t r, uint16_t g, uint16_t b, float* out);

const uint16_t* tavik_working_space_decode_table(int transfer);
const uint16_t* tavik_working_space_encode_table();
// Row-major 3 x 3, applied to linear R, G, B.
const float* tavik_working_space_matrix(int primaries);
int tavik_working_space_validate(const tavik_working_space_parameters* block);
int tavik_working_space_rgba64(uint16_t* pixels, int width, int rows, int stride,
                               const tavik_working_space_parameters* block);

// Strides are in bytes. The curve is required for HDR transfers.
int tavik_transform_input_rgba_prepared(uint8_t* pixels, int width, int rows, int stride, int primaries,
                                        int transfer, int output_linear, const tavik_hdr_tone_curve* curve);
int tavik_transform_input_rgba64_prepared(uint16_t* pixels, int width, int rows, int stride, int primaries,
                                          int transfer, int output_linear, const tavik_hdr_tone_curve* curve);
int tavik_transform_input_rgba(uint8_t* pixels, int width, int rows, int stride, int primaries, int transfer,
                               int output_linear);
int tavik_transform_input_rgba64(uint16_t* pixels, int width, int rows, int stride, int primaries, int transfer,
                                 int output_linear);
int tavik_transform_input_rgba_ex(uint8_t* pixels, int width, int rows, int stride, int primaries, int transfer,
                                  int tone_map, float peak_nits, int output_linear);
int tavik_transform_input_rgba64_ex(uint16_t* pixels, int width, int rows, int stride, int primaries,
                                    int transfer, int tone_map, float peak_nits, int output_linear);
int tavik_linearize_rec709_rgba(uint8_t* pixels, int width, int rows, int stride);
int tavik_linearize_rec709_rgba64(uint16_t* pixels, int width, int rows, int stride);

} // extern "C"
