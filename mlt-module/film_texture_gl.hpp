// The film-texture filter's own GPU path: grain or glow of one rgba64
// picture on the GL effect context, with the same kernels its plan
// operation runs.
#pragma once

#include "film_texture_pixels.hpp"

#include <cstdint>

extern "C" {

struct tavik_gl_effect_context;

// 0 when the picture was textured in place; nonzero when the GPU cannot do
// it here (no context, programs still compiling, a texture or dispatch that
// failed), and the caller then uses the CPU kernels. Amount 0 is 0 at once.
int tavik_film_texture_gl(const tavik_gl_effect_context* context, uint16_t* pixels, int width, int height,
                          const tavik_film_metal_parameters* parameters);

} // extern "C"
