#pragma once
// Ratios from alternating runs: each benchmark is repeated, the repetitions
// of the measured path and of its reference interleaved (A B A B …), and the
// ratio taken between their medians, so a burst of load from the rest of the
// machine lands on both sides instead of on whichever ran during it.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"

namespace tavik::bench {

// As run_with_ratios, with `repetitions` interleaved repetitions unless the
// command line asks for its own.
inline int run_with_interleaved_ratios(int argc, char** argv, std::initializer_list<Ratio> ratios,
                                       int repetitions = 5, const std::function<void()>& after = {}) {
    std::vector<char*> args(argv, argv + argc);
    bool own_repetitions = false;
    for (int i = 1; i < argc; ++i) {
        own_repetitions = own_repetitions || std::string_view(argv[i]).starts_with("--benchmark_repetitions");
    }
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string no_aggregates = "--benchmark_report_aggregates_only=false";
    if (!own_repetitions) {
        args.push_back(repeat.data());
        args.push_back(interleave.data());
        args.push_back(no_aggregates.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratios(reporter, ratios, " median of alternating runs");
    if (after) {
        after();
    }
    return 0;
}

}  // namespace tavik::bench
