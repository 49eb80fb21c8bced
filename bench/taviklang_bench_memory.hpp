#pragma once
// Memory for the timeline-language benchmarks: the resident memory one call
// adds at its peak, for their "peak memory" lines (the kernel's high-water
// mark is reset to the current size, the call runs, and the mark's rise is
// its peak), and the free memory handed back before each timed run.

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

namespace tavik::bench {

inline long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    return -1;
}

// Peak rise of resident memory during `call`, in KiB; -1 where the kernel
// cannot reset the mark (then no peak line is printed).
template <class F>
long peak_kib_of(F call) {
    // Memory an earlier call left in malloc's free lists is not reused unseen.
    malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        if (!clear.flush()) return -1;
    }
    const long before = status_kib("VmRSS");
    benchmark::DoNotOptimize(call());
    const long peak = status_kib("VmHWM");
    return before < 0 || peak < 0 ? -1 : peak - before;
}

// malloc keeps what a run frees and hands it to the next request that fits:
// a 10k document's buffers then come warm from the run before, while a 100k
// one's, larger than any free block and than glibc's largest mmap threshold,
// are always fresh pages. Untimed, the free memory goes back to the kernel
// before every run, so both sizes pay for the pages they write.
inline void release_free_memory(benchmark::State& state) {
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

inline void print_peak_ratio(const char* label, long small_kib, long large_kib) {
    if (small_kib <= 0 || large_kib <= 0) {
        std::printf("%s: peak memory not measured\n", label);
        return;
    }
    std::printf("%s: peak memory %.1f MiB / %.1f MiB = %.2f\n", label, large_kib / 1024.0, small_kib / 1024.0,
                static_cast<double>(large_kib) / static_cast<double>(small_kib));
}

}  // namespace tavik::bench
