// The hashing form of a float keyframe list (its compact text streamed into
// BLAKE3) against writing the compact text to a buffer and hashing that.
// Also counts the heap allocations of one call of each.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "ratio_report.hpp"
#include "types/animation.hpp"
#include "utils/hash.hpp"
#include "utils/json/hashing.hpp"

namespace {

using tavik::types::Keyframe;

const std::vector<Keyframe<double>>& keyframes() {
    static const std::vector<Keyframe<double>> list = [] {
        std::vector<Keyframe<double>> out;
        out.reserve(10'000);
        for (int i = 0; i < 10'000; ++i) {
            tavik::types::EasingType easing = tavik::types::easing::Linear{};
            if (i % 3 == 1) easing = tavik::types::easing::BezierCurve{0.42, 0.0, 0.58, 1.0};
            if (i % 3 == 2) easing = tavik::types::easing::Hold{};
            out.push_back({tavik::types::Time{i, 30}, 0.5 + i * 0.001, easing});
        }
        return out;
    }();
    return list;
}

tavik::utils::Digest32 streamed() {
    tavik::utils::Blake3 h;
    if (!tavik::json::hash_text(h, keyframes())) std::abort();
    return h.finish();
}

tavik::utils::Digest32 buffered() {
    auto text = tavik::json::to_text(keyframes());
    if (!text) std::abort();
    tavik::utils::Blake3 h;
    h.update(*text);
    return h.finish();
}

void hash_streamed(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(streamed());
}

void hash_buffered_text(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(buffered());
}

BENCHMARK(hash_streamed)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(hash_buffered_text)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    keyframes();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"hash_streamed", "hash_buffered_text",
          "hashing form / compact text then BLAKE3 (10,000 float keyframes)", 1.0}},
        [] {
            if (streamed() != buffered()) {
                std::printf("MISMATCH: the two hashes differ\n");
                return;
            }
            std::printf("allocations per call: hashing form %zu, compact text then BLAKE3 %zu\n",
                        tavik::bench::allocations_of(streamed), tavik::bench::allocations_of(buffered));
        });
}
