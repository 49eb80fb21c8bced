#include "mlt-module/gl_support/gl_fixture.hpp"

#include "frame_format_gl.hpp"
#include "gpu_effects_gl.hpp"
#include "gpu_plan.hpp"

#include <cstdio>
#include <string>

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

std::vector<uint16_t> lavfi_frame(const char* source, int width, int height) {
    const std::string command = "ffmpeg -v error -nostdin -f lavfi -i '" + std::string(source) + "=size=" +
                                std::to_string(width) + "x" + std::to_string(height) +
                                "' -frames:v 1 -pix_fmt rgba64le -f rawvideo -";
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height * 4);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    const size_t read = std::fread(pixels.data(), sizeof(uint16_t), pixels.size(), pipe);
    const int status = pclose(pipe);
    if (read != pixels.size() || status != 0) {
        return {};
    }
    return pixels;
}

PlanOutcome run_plan_both(const std::vector<tavik_gpu_op>& ops, const std::vector<uint16_t>& source, int width,
                          int height) {
    // The plan does not write its source; the record just holds no const pointer.
    std::vector<uint16_t> input = source;
    tavik_gpu_plan plan{};
    plan.rgba64 = input.data();
    plan.source_width = width;
    plan.source_height = height;
    plan.operation_count = static_cast<int32_t>(ops.size());
    PlanOutcome outcome;
    outcome.cpu = source;
    outcome.width = width;
    outcome.height = height;
    for (size_t i = 0; i < ops.size(); ++i) {
        plan.operations[i] = ops[i];
        outcome.cpu_status |= apply_operation_cpu(ops[i], outcome.cpu.data(), &outcome.width, &outcome.height);
    }
    plan.output_width = outcome.width;
    plan.output_height = outcome.height;
    outcome.gpu.assign(outcome.cpu.size(), 0xABCD);
    GlHandle handle(ready_gl_context());
    outcome.gpu_status = run_gl_gpu_plan(handle.handle, plan, outcome.gpu.data());
    return outcome;
}

} // namespace tavik::module::test
