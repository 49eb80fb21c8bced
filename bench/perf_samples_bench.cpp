// A timing sample pushed into a window's bounded ring (one lock, the oldest
// sample overwritten in place, the name copied) against the naive way: a
// std::deque append under a std::mutex, trimmed to the same bound. Both run
// in the same process; the last line gives their ratio.

#include <deque>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "commands/perf.hpp"
#include "ratio_report.hpp"

namespace {

using tavik::commands::perf::PerfSample;
using tavik::commands::perf::PerfSamples;
using tavik::commands::perf::SAMPLE_CAPACITY;

constexpr const char* kName = "program.scrub_submit";

void BM_PushSample(benchmark::State& state) {
    PerfSamples ring;
    double ms = 0;
    for (auto _ : state) {
        tavik::commands::perf::push_sample(ring, kName, ms);
        ms += 0.25;
    }
}
BENCHMARK(BM_PushSample);

void BM_DequeAppendUnderMutex(benchmark::State& state) {
    std::mutex mutex;
    std::deque<PerfSample> samples;
    double ms = 0;
    for (auto _ : state) {
        const std::uint64_t t = tavik::commands::perf::wall_clock_ms();
        {
            std::lock_guard lock(mutex);
            if (samples.size() >= SAMPLE_CAPACITY) samples.pop_front();
            samples.push_back({kName, ms, t});
        }
        benchmark::DoNotOptimize(samples.back());
        ms += 0.25;
    }
}
BENCHMARK(BM_DequeAppendUnderMutex);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_PushSample", "BM_DequeAppendUnderMutex", "push_sample / deque append under mutex"}});
}
