// Two whole-project passes of the agent on a 10,000-clip project, each
// against the plain pass it is built on, in one run:
// - the text cut to the model's budget against one full print (target 4x:
//   the cut prints a handful of reduced texts, each far smaller);
// - the project revision against the compact serialisation it hashes
//   (target 1.2x: the text is gathered in blocks and hashed once whole).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "agent/tools/change_verify.hpp"
#include "agent/tools/context_budget.hpp"
#include "generated_workspace.hpp"
#include "interleaved_ratios.hpp"
#include "types/project.hpp"
#include "utils/json/json.hpp"
#include "utils/siphash.hpp"

namespace {

namespace budget = tavik::commands::agent_tools::context_budget;
namespace verify = tavik::commands::agent_tools::change_verify;

const tavik::types::ProjectState& budget_bench_project() {
    static const auto project = tavik_bench::generated_project("/bench", tavik_bench::kSmall);
    return project;
}

void BM_FullPrint(benchmark::State& state) {
    const auto& project = budget_bench_project();
    for (auto _ : state) {
        auto text = budget::project_source(project);
        if (!text) {
            state.SkipWithError("the project did not print");
            return;
        }
        benchmark::DoNotOptimize(text->data());
    }
}

void BM_BudgetedSource(benchmark::State& state) {
    const auto& project = budget_bench_project();
    for (auto _ : state) {
        auto text = budget::budgeted_project_source(project, 50);
        if (!text) {
            state.SkipWithError("the budgeted text failed");
            return;
        }
        benchmark::DoNotOptimize(text->data());
    }
    auto text = budget::budgeted_project_source(project, 50);
    if (!text || text->size() > budget::kBudgetBytes || !text->starts_with("// context budget: showing sequence")) {
        state.SkipWithError("the budgeted text is not a cut within the budget");
    }
}

void BM_CompactSerialisation(benchmark::State& state) {
    const auto& project = budget_bench_project();
    for (auto _ : state) {
        auto text = tavik::json::to_text(project);
        if (!text) {
            state.SkipWithError("the project did not serialise");
            return;
        }
        benchmark::DoNotOptimize(text->data());
    }
}

void BM_ProjectRevision(benchmark::State& state) {
    const auto& project = budget_bench_project();
    for (auto _ : state) {
        std::string revision = verify::project_revision(project);
        benchmark::DoNotOptimize(revision.data());
    }
    const auto compact = tavik::json::to_text(project);
    const std::string revision = verify::project_revision(project);
    if (!compact) {
        state.SkipWithError("the project did not serialise");
        return;
    }
    tavik::utils::SipHash13 reference;
    reference.write_le<std::uint64_t>(compact->size());
    reference.write(*compact);
    if (revision != fmt::format("{}:{:016x}", compact->size(), reference.finish())) {
        state.SkipWithError("the revision is not the compact text's length and its SipHash-1-3");
    }
}

BENCHMARK(BM_FullPrint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BudgetedSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactSerialisation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectRevision)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_BudgetedSource", "BM_FullPrint", "budgeted_project_source / one full print (10,000 clips)", 4.0},
         {"BM_ProjectRevision", "BM_CompactSerialisation", "project_revision / compact serialisation (10,000 clips)",
          1.2}});
}
