// Primaries: per channel an input range mapped onto an output range, then a
// gamma (none, luma only, or per channel) and an offset, compiled into
// lookup tables once per frame.
#pragma once

#include <cstdint>

extern "C" {

struct tavik_primaries_range {
    double in_min;
    double in_max;
    double out_min;
    double out_max;
};

struct tavik_primaries_parameters {
    tavik_primaries_range ranges[3]; // red, green, blue
    int32_t gamma_mode;              // 0 none, 1 luma only (red gamma), 2 per channel
    double gamma[3];
    double offset[3];
};

struct tavik_primaries_plan {
    int32_t is_16bit;
    int32_t uniform_gamma;
    uint8_t pre8[3][256];
    uint8_t post8[3][256];
    uint8_t luma8[256];
    uint8_t chroma8[256];
    uint16_t* pre16;  // three tables of 65,536 entries, or null
    uint16_t* post16; // the same
};

int tavik_primaries_validate(const tavik_primaries_parameters* block);
int tavik_primaries_is_identity(const tavik_primaries_parameters* block);

tavik_primaries_plan* tavik_primaries_plan_new(const tavik_primaries_parameters* block, int want_16bit);
void tavik_primaries_plan_free(tavik_primaries_plan* plan);
int tavik_primaries_plan_uniform_gamma(const tavik_primaries_plan* plan);
// The uniform gamma's Y'CbCr round trip, for the GPU: 9 forward weights
// (rows Y', Cb, Cr; columns r, g, b; offsets 16, 128, 128) and 5 inverse ones
// (luma scale; Cr in R; Cb, Cr in G; Cb in B).
void tavik_primaries_ycbcr_weights(double* forward, double* inverse);
const uint16_t* tavik_primaries_plan_pre16(const tavik_primaries_plan* plan);
const uint16_t* tavik_primaries_plan_post16(const tavik_primaries_plan* plan);
const uint8_t* tavik_primaries_plan_luma8(const tavik_primaries_plan* plan);
const uint8_t* tavik_primaries_plan_chroma8(const tavik_primaries_plan* plan);

// Strides are in bytes.
int tavik_primaries_apply_rgba8(uint8_t* pixels, int width, int rows, int stride, const tavik_primaries_plan* plan);
int tavik_primaries_apply_rgba16(uint16_t* pixels, int width, int rows, int stride,
                                 const tavik_primaries_plan* plan);
int tavik_primaries_rgba(uint8_t* pixels, int width, int rows, int stride, const tavik_primaries_parameters* block);
int tavik_primaries_rgba64(uint16_t* pixels, int width, int rows, int stride,
                           const tavik_primaries_parameters* block);

// The natural cubic spline through five points as a 256-entry table.
int tavik_primaries_curve_lut8(const double* x, const double* y, uint8_t* table);

} // extern "C"
