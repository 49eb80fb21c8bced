#include "frame_format_gl.hpp"

#include "gpu_effects_gl.hpp"

#include <cstddef>

namespace tavik {

static_assert(offsetof(Size, width) == 0 && offsetof(Size, height) == 4 && sizeof(Size) == 8);

namespace {

bool same_size_pair(const GlEffectTexture* input, const GlEffectTexture* output) {
    return input != nullptr && output != nullptr && input->format == GlPixelFormat::rgba16ui &&
           output->format == GlPixelFormat::rgba8ui && input->width == output->width &&
           input->height == output->height;
}

} // namespace

bool encode_gl_rgba8(GlEffectFrame& frame, GlEffectTexture* input, GlEffectTexture* output) {
    if (!same_size_pair(input, output)) {
        return false;
    }
    const Size params{input->width, input->height};
    GlEffectTexture* textures[] = {input, output};
    return frame.dispatch(kGlFrameFormatLibrary, "rgba16_to_rgba8", textures, &params, sizeof params, input->width,
                          input->height);
}

void prewarm_gl_frame_format(const tavik_gl_effect_context* handle, bool wait) {
    prewarm_gl_effect(handle, kGlFrameFormatLibrary, gl_shader_library_text(), {"rgba16_to_rgba8"}, wait);
}

} // namespace tavik
