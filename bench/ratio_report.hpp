#pragma once
// Every benchmark program measures a path against a reference in the same
// run and prints their ratio: timings of one run are comparable, absolute
// figures across machines are not.

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace tavik::bench {

struct Ratio {
    const char* measured;   // benchmark function name
    const char* reference;  // benchmark function name
    const char* label;      // what the ratio means, printed before it
    double target = 0;      // an upper bound to print beside it, 0 for none
    double earlier = 0;     // a looser bound it was held to before, printed after it
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

// Runs the registered benchmarks, then prints each ratio whose two sides
// ran; `after` may print more facts about the run.
inline int run_with_ratios(int argc, char** argv, std::initializer_list<Ratio> ratios,
                           const std::function<void()>& after = {}) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const Ratio& ratio : ratios) {
        const double measured = reporter.time(ratio.measured);
        const double reference = reporter.time(ratio.reference);
        if (measured <= 0 || reference <= 0) {
            continue;
        }
        if (ratio.target > 0 && ratio.earlier > 0) {
            std::printf("%s: %.3f (target <= %.2f, earlier target <= %.2f)\n", ratio.label,
                        measured / reference, ratio.target, ratio.earlier);
        } else if (ratio.target > 0) {
            std::printf("%s: %.3f (target <= %.2f)\n", ratio.label, measured / reference, ratio.target);
        } else {
            std::printf("%s: %.3f\n", ratio.label, measured / reference);
        }
    }
    if (after) {
        after();
    }
    return 0;
}

}  // namespace tavik::bench
