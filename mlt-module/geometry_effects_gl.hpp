// Effects on the GL back end whose CPU kernels compute in double: the
// geometric warps (corner pin, basic 3D, magnify, the slanted mirror, the
// warp stabiliser's projective and mesh corrections), the primaries' Y'CbCr
// round trip and the ultra key. Their kernels compute in integer-emulated
// doubles, so the codes equal the CPU's.
#pragma once

#include "gpu_effects_gl.hpp"
#include "mirror_pixels.hpp"
#include "primaries_pixels.hpp"

#include <cstdint>

namespace tavik {

// The geometry's inverse rows and edges (25 doubles), then 1e-12 and
// 1 + 1e-12, each double as two words (low first).
struct CornerPinParams {
    uint32_t doubles[54];
    int32_t renderable, edge_repeat, output_x0, output_x1, output_y0, output_y1;
    uint32_t width, height;
};
// Centre x and y (fractions of the picture), radius and intensity.
struct Basic3dSpecularParams {
    uint32_t doubles[8];
    uint32_t width, height;
};
// Centre x and y in pixels, sample aspect, magnification, size and soft
// edge, then the shape and the output box.
struct MagnifyParams {
    uint32_t doubles[12];
    uint32_t square;
    int32_t output_x0, output_x1, output_y0, output_y1;
    uint32_t width, height;
};
// Centre x and y, cos and sin of the angle, sample aspect.
struct MirrorLineParams {
    uint32_t doubles[10];
    uint32_t width, height;
};
// Primaries with the uniform gamma: the Y'CbCr weights, the luma and chroma
// curves, and the rows of the range and offset tables.
struct PrimariesUniformGammaParams {
    uint32_t doubles[28];
    uint8_t luma[256];
    uint8_t chroma[256];
    uint32_t rows[6];
    uint32_t width, height;
};
// Ultra key: the context's 23 derived doubles, the constants of its
// formulas and the pass's radius; then the pass's settings.
struct UltraKeyParams {
    uint32_t doubles[64];
    int32_t taps;
    uint32_t choke, vertical, output_mode;
    int32_t hsl_identity, matte_cleanup;
    uint32_t width, height;
};
struct WarpMeshParams {
    uint32_t epsilon[2];
    uint32_t tile, width, height;
};

bool encode_gl_corner_pin(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op);
bool encode_gl_basic_3d(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op);
bool encode_gl_magnify(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op);
// A mirror line off the right angles (the right angles copy whole pixels).
bool encode_gl_mirror_slanted(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                              const tavik_mirror_parameters& block, double aspect);
// Primaries whose gamma applies to luma only (a Y'CbCr round trip per pixel).
bool encode_gl_primaries_uniform_gamma(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                                       const tavik_primaries_parameters& block);
bool encode_gl_ultra_key(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output, const tavik_gpu_op& op);
bool encode_gl_warp_stabilizer(GlFrame& frame, GlEffectTexture* input, GlEffectTexture* output,
                               const tavik_gpu_op& op);

} // namespace tavik
