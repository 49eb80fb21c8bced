// One MLT operation observed (begin_operation and record, as every frame
// does) against an uncontended mutex lock and unlock.

#include <mutex>

#include <benchmark/benchmark.h>

#include "mlt_engine/diagnostics.hpp"
#include "ratio_report.hpp"

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("begin_operation_and_record", [](benchmark::State& state) {
        const tavik::mlt_engine::MltDiagnostics diagnostics;
        for (auto _ : state) {
            auto observation =
                diagnostics.begin_operation(tavik::mlt_engine::MltSessionKind::ProgramPreview, "renderFrame", true);
            observation.record(tavik::mlt_engine::MltOperationOutcome::ok());
        }
    })->Unit(benchmark::kNanosecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("mutex_lock_unlock", [](benchmark::State& state) {
        std::mutex mutex;
        for (auto _ : state) {
            mutex.lock();
            benchmark::ClobberMemory();
            mutex.unlock();
        }
    })->Unit(benchmark::kNanosecond)->MinTime(0.5);
    return tavik::bench::run_with_ratios(
        argc, argv, {{"begin_operation_and_record", "mutex_lock_unlock", "observation / uncontended mutex", 0}});
}
