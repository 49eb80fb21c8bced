// `get_project_model` against the printer alone on the same project: the
// agent view, the fade list and the answer's JSON on top of printing must
// stay a small share under the budget (1.3x), and a narrowed 10,000-clip
// project may take at most 4x the printer (the narrowing prints a few
// reduced texts).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "agent/tools/context_budget.hpp"
#include "agent/tools/executor_model.hpp"
#include "generated_workspace.hpp"

namespace {

namespace agent = tavik::commands::agent_tools;

const tavik::types::ProjectState& project_of(int clips) {
    static const auto small = tavik_bench::generated_project("/bench", 40, 1);
    static const auto large = tavik_bench::generated_project("/bench", 10000);
    return clips <= 40 ? small : large;
}

void BM_Printer(benchmark::State& state) {
    const auto& project = project_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = agent::context_budget::project_source(project);
        if (!text) {
            state.SkipWithError("the project did not print");
            return;
        }
        benchmark::DoNotOptimize(text->data());
    }
}

void BM_GetProjectModel(benchmark::State& state) {
    const auto& project = project_of(static_cast<int>(state.range(0)));
    const auto printed = agent::context_budget::project_source(project);
    for (auto _ : state) {
        auto answer = agent::executor::project_model_answer(project, 0);
        if (answer.is_error) {
            state.SkipWithError(answer.result.c_str());
            return;
        }
        benchmark::DoNotOptimize(answer.result.data());
    }
    // Under the budget the answer carries exactly the printer's text.
    const auto answer = nlohmann::json::parse(agent::executor::project_model_answer(project, 0).result);
    const bool whole = printed && printed->size() <= agent::context_budget::kBudgetBytes;
    if (whole && answer.at("tavik_source") != *printed) state.SkipWithError("the answer's text differs from the printer's");
    if (!whole && !answer.contains("truncated")) state.SkipWithError("a project over the budget was not narrowed");
}

BENCHMARK(BM_Printer)->Arg(40)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetProjectModel)->Arg(40)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
