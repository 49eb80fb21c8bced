// Shared helpers of the GPU back end's tests: a ready context of their own
// (not the registered one) and 16-bit pictures full of edge codes.
#pragma once

#include "effect_gl_context.hpp"
#include "gpu_effect.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// One frame of an ffmpeg lavfi source (for example "testsrc2") as rgba64
// pixels; empty when ffmpeg fails.
std::vector<uint16_t> lavfi_frame(const char* source, int width, int height);

// A plan of `ops` over `source`, run on the GPU and through each
// operation's own CPU function.
struct PlanOutcome {
    int gpu_status = 0;
    int cpu_status = 0;
    int width = 0;
    int height = 0;
    std::vector<uint16_t> gpu;
    std::vector<uint16_t> cpu;
};
PlanOutcome run_plan_both(const std::vector<tavik_gpu_op>& ops, const std::vector<uint16_t>& source, int width,
                          int height);

// One plan operation of `kind` carrying `parameters` as its parameter block.
template <typename T>
tavik_gpu_op make_op(int kind, const T& parameters) {
    tavik_gpu_op op{};
    op.kind = kind;
    static_assert(sizeof(T) <= sizeof(op.parameters));
    std::memcpy(op.parameters, &parameters, sizeof parameters);
    return op;
}

// The largest difference between two pictures' codes; 65536 when their
// sizes differ.
template <typename T>
int max_difference(const std::vector<T>& a, const std::vector<T>& b) {
    int worst = a.size() == b.size() ? 0 : 65536;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

} // namespace tavik::module::test
