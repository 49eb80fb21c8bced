// The three-way merge of an agent's project rewrite with the user's unsaved
// edits, on a 10,000-clip project with one change on each side (the agent
// renames a clip, the user changes another clip's volume), against one deep
// copy of the same value tree, the least any merge producing a new document
// costs. Target: at most 3 times. The merged document is checked to hold
// both changes before anything is timed.

#include <benchmark/benchmark.h>

#include "agent/tools/file_merge.hpp"
#include "generated_workspace.hpp"
#include "interleaved_ratios.hpp"
#include "utils/json/value.hpp"

namespace {

namespace merge = tavik::commands::agent_tools::file_merge;
using nlohmann::json;

struct Sides {
    json base, edited, current;
};

const Sides& sides() {
    static const Sides made = [] {
        auto value = tavik::json::to_value(tavik_bench::generated_project("/bench", tavik_bench::kSmall));
        Sides s{*value, *value, *value};
        s.edited["sequences"][3]["tracks"][2]["clips"][17]["name"] = "Renamed by the agent";
        s.current["sequences"][7]["tracks"][1]["clips"][40]["audio_volume"] = 0.5;
        return s;
    }();
    return made;
}

void BM_Merge(benchmark::State& state) {
    const Sides& s = sides();
    auto merged = merge::merge(s.base, s.edited, s.current);
    if (!merged || (*merged)["sequences"][3]["tracks"][2]["clips"][17]["name"] != "Renamed by the agent" ||
        (*merged)["sequences"][7]["tracks"][1]["clips"][40]["audio_volume"] != 0.5) {
        state.SkipWithError("the merge lost a change");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(merge::merge(s.base, s.edited, s.current));
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DeepCopy(benchmark::State& state) {
    const Sides& s = sides();
    for (auto _ : state) {
        json copy = s.current;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_DeepCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_Merge", "BM_DeepCopy", "merge / one deep copy, 10,000 clips", 3.0}});
}
