#include "mlt-module/gl_support/gl_fixture.hpp"

#include "frame_format_gl.hpp"
#include "gpu_effects_gl.hpp"

namespace tavik::module::test {

std::shared_ptr<GlEffectContext> ready_gl_context() {
    static const std::shared_ptr<GlEffectContext> context = [] {
        auto made = std::make_shared<GlEffectContext>(GlEffectContextOptions{});
        GlHandle h(made);
        prewarm_gl_gpu_effects(h.handle, true);
        prewarm_gl_frame_format(h.handle, true);
        return made;
    }();
    return context;
}

GlHandle::GlHandle(std::shared_ptr<GlEffectContext> context) : handle(gl_effect_context_handle(std::move(context))) {}

GlHandle::~GlHandle() { tavik_gl_effect_context_release(handle); }

std::vector<uint16_t> edge_image(int width, int height, uint32_t seed) {
    static constexpr uint16_t kEdges[] = {0, 1, 32767, 65535, 32768, 65534, 257, 128};
    static constexpr uint16_t kAlpha[] = {0, 12345, 65535};
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height * 4);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const bool alpha = i % 4 == 3;
        if (alpha) {
            pixels[i] = kAlpha[(i / 4) % 3];
        } else if ((state >> 28) < 6) {
            pixels[i] = kEdges[(state >> 8) % 8];
        } else {
            pixels[i] = static_cast<uint16_t>(state >> 12);
        }
    }
    return pixels;
}

} // namespace tavik::module::test
