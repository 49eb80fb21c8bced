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

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
            if (run.error_occurred) failed_[run.run_name.function_name] = true;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median repetition; 0 when a repetition failed or none ran.
    double median(const std::string& name) const {
        if (failed_.contains(name)) return 0;
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, bool> failed_;
};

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
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Ratio& ratio : ratios) {
        const double measured = reporter.median(ratio.measured);
        const double reference = reporter.median(ratio.reference);
        if (measured <= 0 || reference <= 0) {
            std::printf("%s: not measured (a side failed or did not run)\n", ratio.label);
            continue;
        }
        if (ratio.target > 0) {
            std::printf("%s: %.3f median of alternating runs (target <= %.2f)\n", ratio.label, measured / reference,
                        ratio.target);
        } else {
            std::printf("%s: %.3f median of alternating runs\n", ratio.label, measured / reference);
        }
    }
    if (after) {
        after();
    }
    return 0;
}

}  // namespace tavik::bench
