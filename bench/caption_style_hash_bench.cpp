// The hashing form of 1,000 caption styles (their compact text streamed into
// BLAKE3) against writing the compact text to a buffer and hashing that.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "ratio_report.hpp"
#include "types/caption/style.hpp"
#include "utils/hash.hpp"
#include "utils/json/hashing.hpp"

namespace {

using tavik::types::caption::CaptionStyle;

const std::vector<CaptionStyle>& styles() {
    static const std::vector<CaptionStyle> list = [] {
        std::vector<CaptionStyle> out;
        out.reserve(1'000);
        for (int i = 0; i < 1'000; ++i) {
            CaptionStyle s = tavik::types::caption::default_caption("Style " + std::to_string(i));
            s.font_size = 20 + static_cast<std::uint32_t>(i % 40);
            s.outline = 0.5F * static_cast<float>(i % 7);
            if (i % 3 == 0) s.extra_outlines.push_back({.color = "#FF0000FF", .width = 2.5});
            if (i % 5 == 0) s.shadow_angle = 135.0F;
            out.push_back(std::move(s));
        }
        return out;
    }();
    return list;
}

tavik::utils::Digest32 streamed() {
    tavik::utils::Blake3 h;
    if (!tavik::json::hash_text(h, styles())) std::abort();
    return h.finish();
}

tavik::utils::Digest32 buffered() {
    auto text = tavik::json::to_text(styles());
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
    styles();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"hash_streamed", "hash_buffered_text",
          "hashing form / compact text then BLAKE3 (1,000 caption styles)", 1.0}},
        [] {
            if (streamed() != buffered()) {
                std::printf("MISMATCH: the two hashes differ\n");
                return;
            }
            std::printf("allocations per call: hashing form %zu, compact text then BLAKE3 %zu\n",
                        tavik::bench::allocations_of(streamed), tavik::bench::allocations_of(buffered));
        });
}
