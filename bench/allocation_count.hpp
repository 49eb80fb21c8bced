#pragma once
// Counts heap allocations, for the "allocations per call" line of a
// benchmark program. Include it in exactly one source of the program: it
// replaces the global operator new.
//
//   std::size_t n = tavik::bench::allocations_of([&] { return make_thing(); });

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

namespace tavik::bench {
inline std::atomic<std::size_t> g_allocations{0};
}  // namespace tavik::bench

// The replaced global allocation functions pair malloc with free; GCC cannot
// see that they replace the defaults.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    tavik::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavik::bench {

// Allocations made by one call of `call` (its result is kept alive until
// counted, then dropped).
template <class F>
std::size_t allocations_of(F call) {
    const std::size_t before = g_allocations.load();
    benchmark::DoNotOptimize(call());
    return g_allocations.load() - before;
}

}  // namespace tavik::bench
