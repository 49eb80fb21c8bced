// `get_media` through the executor entry (registry check, routing table,
// runner) against its runner called directly on the same project: the
// entry's share must stay within 1.1x. Both answers must be the same item.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/executor_media.hpp"
#include "platform/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "silent_app.hpp"

namespace {

namespace agent = tavik::commands::agent_tools;

std::shared_ptr<tavik::state::app::AppState> bench_state() {
    tavik::types::ProjectState project;
    for (int i = 0; i < 500; ++i) {
        tavik::types::MediaItem item;
        item.id = tavik::utils::Uuid::v4();
        item.file_name = "clip_" + std::to_string(i) + ".mov";
        item.file_path = "/bench/" + item.file_name;
        item.description = "a generated clip number " + std::to_string(i);
        project.media_items.push_back(std::move(item));
    }
    return tavik::state::app::AppState::create(std::move(project), 10);
}

const std::string kArgs = R"({"query":"clip_417.mov"})";

void BM_GetMediaRunner(benchmark::State& state) {
    auto app_state = bench_state();
    for (auto _ : state) {
        auto result = tavik::runtime::block_on(agent::executor_media::run_get_media(app_state, kArgs));
        if (result.is_error) {
            state.SkipWithError(result.text.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.text.data());
    }
}

void BM_GetMediaThroughExecuteTool(benchmark::State& state) {
    auto app_state = bench_state();
    tavik_bench::SilentApp app;
    const auto direct = tavik::runtime::block_on(agent::executor_media::run_get_media(app_state, kArgs));
    for (auto _ : state) {
        auto outcome = tavik::runtime::block_on(agent::execute_tool("get_media", kArgs, app, app_state, false));
        if (outcome.is_error || outcome.result != direct.text) {
            state.SkipWithError("execute_tool answered otherwise than the runner");
            return;
        }
        benchmark::DoNotOptimize(outcome.result.data());
    }
}

BENCHMARK(BM_GetMediaRunner)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetMediaThroughExecuteTool)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
