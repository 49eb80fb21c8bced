#include "film_texture_gl.hpp"

#include "effect_gl.hpp"
#include "gpu_effects_gl.hpp"
#include "gpu_plan.hpp"

#include <cstring>
#include <limits>

extern "C" int tavik_film_texture_gl(const tavik_gl_effect_context* context, uint16_t* pixels, int width,
                                     int height, const tavik_film_metal_parameters* parameters) {
    if (context == nullptr || pixels == nullptr || parameters == nullptr || width < 1 || height < 1 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > std::numeric_limits<uint64_t>::max() / 16 ||
        !tavik_film_parameters_valid(parameters)) {
        return 1;
    }
    if (parameters->amount == 0.0) {
        return 0;
    }
    // The plan's film operation: one set of kernels serves both paths.
    tavik_gpu_op op{};
    op.kind = tavik::module::kGpuOpKindFilm;
    std::memcpy(op.parameters, parameters, sizeof *parameters);
    tavik::GlEffectFrame frame(context);
    if (!frame.admitted()) {
        return 1;
    }
    const auto w = static_cast<uint32_t>(width);
    const auto h = static_cast<uint32_t>(height);
    tavik::GlEffectTexture* source = frame.texture({w, h, tavik::GlPixelFormat::rgba16ui, 1});
    tavik::GlEffectTexture* target = frame.texture({w, h, tavik::GlPixelFormat::rgba16ui, 1});
    const size_t row_bytes = size_t{w} * 8;
    if (source == nullptr || target == nullptr || !frame.upload(source, pixels, row_bytes) ||
        !tavik::encode_gl_gpu_op(frame, source, target, op)) {
        return 2;
    }
    return frame.download(target, pixels, row_bytes) ? 0 : 2;
}
