#pragma once
// Every benchmark program measures a path against a reference in the same
// run and prints their ratio: timings of one run are comparable, absolute
// figures across machines are not.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace tavik::bench {

struct Ratio {
    const char* measured;   // benchmark function name
    const char* reference;  // benchmark function name
    const char* label;      // what the ratio means, printed before it
    double target = 0;      // an upper bound to print beside it, 0 for none
    double earlier = 0;     // a looser bound it was held to before, printed after it
};

// Keeps every repetition of each benchmark; a benchmark's time is the
// median of its repetitions (its one run when it is not repeated), none when
// a repetition failed.
class RatioReporter : public benchmark::ConsoleReporter {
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
    // 0 when a repetition failed or none ran.
    double time(const std::string& name) const {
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

// Prints each ratio, or that a side did not give a time; `how` names how the
// times were taken ("" for single runs).
inline void print_ratios(const RatioReporter& reporter, std::initializer_list<Ratio> ratios, const char* how) {
    for (const Ratio& ratio : ratios) {
        const double measured = reporter.time(ratio.measured);
        const double reference = reporter.time(ratio.reference);
        if (measured <= 0 || reference <= 0) {
            std::printf("%s: not measured (a side failed or did not run)\n", ratio.label);
            continue;
        }
        std::printf("%s: %.3f%s", ratio.label, measured / reference, how);
        if (ratio.target > 0 && ratio.earlier > 0) {
            std::printf(" (target <= %.2f, earlier target <= %.2f)", ratio.target, ratio.earlier);
        } else if (ratio.target > 0) {
            std::printf(" (target <= %.2f)", ratio.target);
        }
        std::printf("\n");
    }
}

// Runs the registered benchmarks, then prints each ratio; `after` may print
// more facts about the run.
inline int run_with_ratios(int argc, char** argv, std::initializer_list<Ratio> ratios,
                           const std::function<void()>& after = {}) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_ratios(reporter, ratios, "");
    if (after) {
        after();
    }
    return 0;
}

}  // namespace tavik::bench
