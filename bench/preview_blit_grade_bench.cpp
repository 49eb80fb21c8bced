// The monitor blit with an absolute colour grade (every stage on) and with
// the delta lane, against the plain blit of the same 1920 × 1080 frame into
// a 1280 × 720 monitor, in one run. The interactive grade has to stay within
// a frame at 60 Hz; the plain blit is the floor it is compared with. A plain
// copy of the target's bytes is the memory-bound reference under both.

#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "preview/gpu/blit_geometry.hpp"
#include "preview/gpu/blit_shader.hpp"
#include "preview/program_color_grade.hpp"
#include "ratio_report.hpp"

namespace {

namespace gpu = tavik::preview::gpu;

constexpr std::uint32_t kSourceW = 1920, kSourceH = 1080, kTargetW = 1280, kTargetH = 720;

const std::vector<std::uint8_t>& source() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(std::size_t{kSourceW} * kSourceH * 4);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
        return b;
    }();
    return bytes;
}

std::shared_ptr<tavik::preview::ProgramColorGrade> full_grade() {
    auto g = std::make_shared<tavik::preview::ProgramColorGrade>();
    for (std::size_t row = 0; row < 16; ++row) {
        for (std::size_t x = 0; x < 256; ++x) {
            g->curve_table[row * 256 + x] = row >= 5 ? 0.5f : static_cast<float>(x) / 255.0f;
        }
    }
    g->basic = {1.1f, 0.02f, 1.05f, 1.2f};
    g->wheel_shadows = {0.02f, 0, -0.02f};
    g->wheel_midtones = {0.1f, 0, 0};
    g->wheel_highlights = {0, 0.05f, 0};
    g->hsl = {{{{200, 60, 20, 50}}, {{80, 20, 50, 80}}, {{20, 10, 10, 0}}}};
    g->basic_enabled = g->tone_enabled = g->rgb_curves_enabled = g->hue_sat_curves_enabled = g->wheels_enabled =
        g->hsl_enabled = true;
    return g;
}

void blit(benchmark::State& state, const gpu::ColorLane& lane) {
    gpu::BlitInputs in;
    in.source = in.sequence = {kSourceW, kSourceH};
    in.target = {kTargetW, kTargetH};
    in.lane = lane;
    const gpu::PackedBlit packed = gpu::pack_blit(in);
    std::vector<std::uint8_t> target(std::size_t{kTargetW} * kTargetH * 4);
    gpu::BlitBindings b;
    b.source = {source().data(), kSourceW, kSourceH};
    if (const auto* g = std::get_if<std::shared_ptr<const tavik::preview::ProgramColorGrade>>(&lane)) {
        b.grade_lut = (*g)->curve_table;
    }
    for (auto _ : state) {
        gpu::draw_blit(packed.uniforms, b, {target.data(), kTargetW, kTargetH});
        benchmark::DoNotOptimize(target.data());
    }
}

void BM_PlainBlit(benchmark::State& state) { blit(state, std::monostate{}); }
void BM_AbsoluteGradeBlit(benchmark::State& state) {
    blit(state, std::shared_ptr<const tavik::preview::ProgramColorGrade>(full_grade()));
}
void BM_DeltaLaneBlit(benchmark::State& state) {
    blit(state, gpu::DeltaGrade{.exposure = 0.3f, .contrast = 10, .temperature = 40, .highlights = 20});
}
void BM_TargetCopy(benchmark::State& state) {
    std::vector<std::uint8_t> from(std::size_t{kTargetW} * kTargetH * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}

BENCHMARK(BM_PlainBlit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AbsoluteGradeBlit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeltaLaneBlit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TargetCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_AbsoluteGradeBlit", "BM_PlainBlit", "absolute grade blit / plain blit, 1080p into 1280x720"},
         {"BM_DeltaLaneBlit", "BM_PlainBlit", "delta lane blit / plain blit, 1080p into 1280x720"},
         {"BM_PlainBlit", "BM_TargetCopy", "plain blit / copy of the target's bytes"}});
}
