// Shared helpers of the GPU back end's tests: a ready context of their own
// (not the registered one) and 16-bit pictures full of edge codes.
#pragma once

#include "effect_gl_context.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavik::module::test {

// A context with the effect and frame-format libraries compiled; one per
// test process.
std::shared_ptr<GlEffectContext> ready_gl_context();
// A handle on it, released by the caller.
struct GlHandle {
    tavik_gl_effect_context* handle;
    explicit GlHandle(std::shared_ptr<GlEffectContext> context);
    ~GlHandle();
    GlHandle(const GlHandle&) = delete;
    GlHandle& operator=(const GlHandle&) = delete;
};

// rgba64 pixels in which every channel meets 0, 1, 32767 and 65535 and
// codes in between; alpha is 0, partial or full.
std::vector<uint16_t> edge_image(int width, int height, uint32_t seed);

} // namespace tavik::module::test
