// One 1080p frame through the GPU back end: a plan of five effects as the
// top layer of a four-layer composite, against the same work on the CPU
// (each operation's CPU function, then the layer transform per layer, on
// one thread). Then 100 frames of that size, counting the textures the
// pool allocates. The report names the GL renderer: on Mesa's llvmpipe the
// GPU side runs on the CPU too, and the ratio is only reported.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "composite_gpu_gl.hpp"
#include "effect_gl_context.hpp"
#include "gaussian_blur_pixels.hpp"
#include "gpu_effect.hpp"
#include "gpu_effects_gl.hpp"
#include "levels_pixels.hpp"
#include "ratio_report.hpp"
#include "tint_pixels.hpp"
#include "color_tone_pixels.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

template <typename T>
tavik_gpu_op op_of(int kind, const T& parameters) {
    tavik_gpu_op op{};
    op.kind = kind;
    static_assert(sizeof(T) <= sizeof(op.parameters));
    std::memcpy(op.parameters, &parameters, sizeof parameters);
    return op;
}

std::vector<uint16_t> picture(int width, int height, uint32_t seed) {
    std::vector<uint16_t> p(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t* o = &p[(static_cast<size_t>(y) * width + x) * 4];
            o[0] = static_cast<uint16_t>((x * 34 + seed * 999) & 0xffff);
            o[1] = static_cast<uint16_t>((y * 60 + seed * 77) & 0xffff);
            o[2] = static_cast<uint16_t>(((x ^ y) * 40) & 0xffff);
            o[3] = static_cast<uint16_t>(seed == 0 ? 65535 : 30000 + (x % 512) * 60);
        }
    }
    return p;
}

struct Scene {
    std::vector<uint16_t> background = picture(kWidth, kHeight, 0);
    std::vector<std::vector<uint16_t>> layers;
    tavik_gpu_plan plan{};
    std::vector<tavik_composite_gpu_layer> gpu_layers;
    Scene() {
        for (uint32_t i = 1; i <= 4; ++i) {
            layers.push_back(picture(kWidth / 2, kHeight / 2, i));
        }
        const tavik_levels_parameters levels{10, 240, 0.7, 5, 250};
        const tavik_levels_parameters three[3] = {levels, levels, levels};
        const tavik_gpu_op ops[5] = {
            op_of(tavik::module::kGpuOpKindLevels, three),
            op_of(tavik::module::kGpuOpKindTint, tavik_tint_parameters{20, 90, 3, 250, 17, 128, 0.3}),
            op_of(tavik::module::kGpuOpKindColorTone, tavik_color_tone_parameters{40.0, -25.0, 10.0, -60.0}),
            op_of(tavik::module::kGpuOpKindGaussianBlur, tavik_gaussian_blur_for_sigma(2.3)),
            op_of(tavik::module::kGpuOpKindPosterize, int32_t{7})};
        plan.rgba64 = layers[3].data();
        plan.source_width = plan.output_width = kWidth / 2;
        plan.source_height = plan.output_height = kHeight / 2;
        plan.operation_count = 5;
        std::copy(std::begin(ops), std::end(ops), plan.operations);
        for (int i = 0; i < 4; ++i) {
            tavik_composite_gpu_layer l{};
            l.width = kWidth / 2;
            l.height = kHeight / 2;
            l.stride = l.width * 8;
            l.deep = 1;
            l.pixels = i < 3 ? reinterpret_cast<const uint8_t*>(layers[static_cast<size_t>(i)].data()) : nullptr;
            l.plan = i == 3 ? &plan : nullptr;
            l.params = {kWidth / 2, kHeight / 2, 1.0, -0.2 + 0.15 * i, 0.1 * i - 0.1, 0.9, 0.9, 10.0 * i, 0,
                        0.5, 0.5, 0, 0, 1, 1, 0.85, 0, nullptr};
            gpu_layers.push_back(l);
        }
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

std::shared_ptr<tavik::GlEffectContext> context() {
    static const std::shared_ptr<tavik::GlEffectContext> made = [] {
        auto c = std::make_shared<tavik::GlEffectContext>(tavik::GlEffectContextOptions{});
        tavik_gl_effect_context* h = tavik::gl_effect_context_handle(c);
        tavik::prewarm_gl_composite(h, true);
        tavik_gl_effect_context_release(h);
        return c;
    }();
    return made;
}

int gpu_frame(tavik_gl_effect_context* handle, std::vector<uint16_t>& out) {
    Scene& s = scene();
    return tavik::gl_batch_present(handle, reinterpret_cast<uint8_t*>(out.data()),
                                   reinterpret_cast<const uint8_t*>(s.background.data()), kWidth, kHeight, kWidth * 8,
                                   kWidth * 8, 2, s.gpu_layers.data(), 4, nullptr, nullptr);
}

void BM_gpu_plan_and_composite(benchmark::State& state) {
    tavik_gl_effect_context* handle = tavik::gl_effect_context_handle(context());
    std::vector<uint16_t> out(scene().background.size());
    for (auto _ : state) {
        if (gpu_frame(handle, out) != 0) {
            state.SkipWithError("the GPU refused the frame");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    tavik_gl_effect_context_release(handle);
}

void BM_cpu_plan_and_composite(benchmark::State& state) {
    Scene& s = scene();
    std::vector<uint16_t> canvas;
    std::vector<uint16_t> top;
    for (auto _ : state) {
        top = s.layers[3];
        int w = s.plan.source_width;
        int h = s.plan.source_height;
        for (int i = 0; i < s.plan.operation_count; ++i) {
            tavik::module::apply_operation_cpu(s.plan.operations[i], top.data(), &w, &h);
        }
        canvas = s.background;
        for (int i = 0; i < 4; ++i) {
            const tavik_composite_gpu_layer& l = s.gpu_layers[static_cast<size_t>(i)];
            const uint16_t* pixels = i == 3 ? top.data() : s.layers[static_cast<size_t>(i)].data();
            tavik_transform_rgba64(canvas.data(), canvas.data(), pixels, kWidth, kHeight, kWidth * 8, kWidth * 8,
                                   l.width, l.height, l.stride, 0, kHeight, &l.params);
        }
        benchmark::DoNotOptimize(canvas.data());
    }
}

BENCHMARK(BM_gpu_plan_and_composite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cpu_plan_and_composite)->Unit(benchmark::kMillisecond)->UseRealTime();

// Textures the pool holds after one frame and after 100 more of one size.
void report_pool() {
    const std::shared_ptr<tavik::GlEffectContext> c = context();
    tavik_gl_effect_context* handle = tavik::gl_effect_context_handle(c);
    std::vector<uint16_t> out(scene().background.size());
    gpu_frame(handle, out);
    const size_t after_one = c->pool_entries();
    int failed = 0;
    for (int i = 0; i < 100; ++i) {
        failed += gpu_frame(handle, out) != 0 ? 1 : 0;
    }
    std::printf("GL renderer: %s\n", c->renderer().c_str());
    std::printf("pool textures: %zu after the first frame, %zu after 100 more (%zu allocated by them; %d refused)\n",
                after_one, c->pool_entries(), c->pool_entries() - after_one, failed);
    tavik_gl_effect_context_release(handle);
}

} // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_gpu_plan_and_composite", "BM_cpu_plan_and_composite",
          "GPU / CPU, five effects and a four-layer 1080p composite (a hardware GPU should reach 0.5)"}},
        report_pool);
}
