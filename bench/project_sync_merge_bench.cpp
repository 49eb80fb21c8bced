// The three-way merge of a synced collection: three versions of a 5,000
// entity list (local and remote each changed a tenth of the items, added a
// few and dropped a few) merged, against writing the three versions in the
// canonical form the sync hashes use (the floor: every merge must at least
// look at every item of every version). The same merge over 50,000 items
// against 5,000 shows the order rebuild's quadratic growth.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "persistence/sync/project_sync_merge.hpp"
#include "ratio_report.hpp"
#include "utils/json/value.hpp"

namespace {

using tavik::commands::project::project_sync_merge::merge;
using tavik::commands::project::project_sync_merge::MergeSide;

struct Versions {
    nlohmann::json base;
    nlohmann::json local;
    nlohmann::json remote;
};

nlohmann::json entity(std::size_t i, int edit) {
    return {{"id", "e" + std::to_string(i)},
            {"name", "Entity " + std::to_string(i)},
            {"x", static_cast<double>(i) * 0.5 + edit},
            {"style", {{"colour", "#336699"}, {"weight", edit}}}};
}

Versions versions(std::size_t count) {
    Versions v{nlohmann::json::array(), nlohmann::json::array(), nlohmann::json::array()};
    for (std::size_t i = 0; i < count; ++i) {
        v.base.push_back(entity(i, 0));
        if (i % 97 != 3) v.local.push_back(entity(i, i % 10 == 1 ? 1 : 0));
        if (i % 89 != 5) v.remote.push_back(entity(i, i % 10 == 2 ? 2 : 0));
    }
    for (std::size_t i = 0; i < count / 100; ++i) {
        v.local.push_back(entity(count + i, 0));
        v.remote.push_back(entity(2 * count + i, 0));
    }
    return v;
}

const Versions& of_size(std::size_t count) {
    static const Versions small = versions(5000);
    static const Versions large = versions(50000);
    return count == 5000 ? small : large;
}

// Items present in the merged collection (the remote edit is the later):
// base items both sides kept, those dropped locally but changed remotely,
// and both sides' additions.
std::size_t expected_items(std::size_t count) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool local = i % 97 != 3;
        const bool remote = i % 89 != 5;
        if ((local && remote) || (!local && remote && i % 10 == 2)) ++kept;
    }
    return kept + 2 * (count / 100);
}

void merge_of(benchmark::State& state, std::size_t count) {
    const Versions& v = of_size(count);
    std::size_t items = 0;
    for (auto _ : state) {
        nlohmann::json merged = merge(v.base, v.local, v.remote, MergeSide::Remote);
        items = merged.size();
        benchmark::DoNotOptimize(merged);
    }
    if (items != expected_items(count)) state.SkipWithError("the merge did not keep the expected items");
}

void BM_Merge5000(benchmark::State& state) { merge_of(state, 5000); }
BENCHMARK(BM_Merge5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Merge50000(benchmark::State& state) { merge_of(state, 50000); }
BENCHMARK(BM_Merge50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CanonicalWrite5000(benchmark::State& state) {
    const Versions& v = of_size(5000);
    for (auto _ : state) {
        for (const nlohmann::json* version : {&v.base, &v.local, &v.remote}) {
            auto text = tavik::json::to_canonical_json(*version);
            if (!text) {
                state.SkipWithError("canonical write failed");
                return;
            }
            benchmark::DoNotOptimize(*text);
        }
    }
}
BENCHMARK(BM_CanonicalWrite5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_Merge5000", "BM_CanonicalWrite5000", "merge of 5,000 / canonical write of the three versions"},
         {"BM_Merge50000", "BM_Merge5000", "merge of 50,000 / of 5,000 (quadratic order rebuild)"}});
}
