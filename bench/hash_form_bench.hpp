#pragma once
// The hashing form of a record (its compact text streamed into BLAKE3)
// against writing the compact text to a buffer and hashing that, with the
// heap allocations of one call of each. A benchmark program supplies the
// records and calls run_hash_form_bench from main.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "allocation_count.hpp"
#include "ratio_report.hpp"
#include "utils/hash.hpp"
#include "utils/json/hashing.hpp"

namespace tavik::bench {

template <const auto& (*Records)()>
utils::Digest32 hash_streamed() {
    utils::Blake3 h;
    if (!json::hash_text(h, Records())) std::abort();
    return h.finish();
}

template <const auto& (*Records)()>
utils::Digest32 hash_buffered() {
    auto text = json::to_text(Records());
    if (!text) std::abort();
    utils::Blake3 h;
    h.update(*text);
    return h.finish();
}

template <const auto& (*Records)()>
int run_hash_form_bench(int argc, char** argv, const char* label) {
    Records();  // built before timing
    benchmark::RegisterBenchmark("hash_streamed", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(hash_streamed<Records>());
    })->Unit(benchmark::kMicrosecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("hash_buffered_text", [](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(hash_buffered<Records>());
    })->Unit(benchmark::kMicrosecond)->MinTime(1.0);
    return run_with_ratios(
        argc, argv, {{"hash_streamed", "hash_buffered_text", label, 1.0}},
        [] {
            if (hash_streamed<Records>() != hash_buffered<Records>()) {
                std::printf("MISMATCH: the two hashes differ\n");
                return;
            }
            std::printf("allocations per call: hashing form %zu, compact text then BLAKE3 %zu\n",
                        allocations_of(hash_streamed<Records>), allocations_of(hash_buffered<Records>));
        });
}

}  // namespace tavik::bench
