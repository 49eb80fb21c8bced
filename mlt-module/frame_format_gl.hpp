// The scaler's rgba64 to 8-bit rgba conversion as a GL kernel, for
// consumers that want MLT's own 8-bit picture of a 16-bit result.
#pragma once

#include "effect_gl.hpp"

#include <cstdint>

namespace tavik {

struct Size {
    uint32_t width, height;
};

// RGBA16UI input, RGBA8UI output of the same size; true when encoded.
bool encode_gl_rgba8(GlEffectFrame& frame, GlEffectTexture* input, GlEffectTexture* output);
void prewarm_gl_frame_format(const tavik_gl_effect_context* handle, bool wait);

} // namespace tavik
