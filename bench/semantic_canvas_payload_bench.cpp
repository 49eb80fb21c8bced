// The change summary of an AI studio graph save against json_patch_diff of
// the same pair of graphs: 5,000 nodes in 10 tabs, 1 % of them moved.

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "persistence/ai_studio/canvas_changes.hpp"
#include "utils/json_patch_diff.hpp"

namespace {

using nlohmann::json;

constexpr int kTabs = 10;
constexpr int kNodesPerTab = 500;

json studio_graph() {
    json tabs = json::array();
    for (int t = 0; t < kTabs; ++t) {
        json nodes = json::array();
        json edges = json::array();
        for (int n = 0; n < kNodesPerTab; ++n) {
            const std::string id = "node-" + std::to_string(t) + "-" + std::to_string(n);
            nodes.push_back({{"id", id},
                             {"type", "image-generation"},
                             {"position", {{"x", n * 40.5}, {"y", t * 300}}},
                             {"data", {{"prompt", "shot " + std::to_string(n)}, {"seed", n}, {"locked", false}}}});
            if (n > 0) edges.push_back({{"id", "edge-" + id}, {"source", "node-" + std::to_string(t) + "-" + std::to_string(n - 1)}, {"target", id}});
        }
        tabs.push_back({{"id", "tab-" + std::to_string(t)},
                        {"title", "Scene " + std::to_string(t)},
                        {"linkedShotIds", {"shot-" + std::to_string(t)}},
                        {"graph", {{"nodes", std::move(nodes)}, {"edges", std::move(edges)}}}});
    }
    return {{"version", 2}, {"tabs", std::move(tabs)}};
}

// Every hundredth node moved: 50 of 5,000.
json moved(json graph) {
    int index = 0;
    for (auto& tab : graph["tabs"]) {
        for (auto& node : tab["graph"]["nodes"]) {
            if (index++ % 100 == 0) node["position"]["x"] = node["position"]["x"].get<double>() + 12.25;
        }
    }
    return graph;
}

const json& before() {
    static const json graph = studio_graph();
    return graph;
}
const json& after() {
    static const json graph = moved(before());
    return graph;
}
const json kUpdate = {{"kind", "canvas-snapshot-updated"}};

void BM_semantic_canvas_payload(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tavik::commands::project_ops::canvas_changes::semantic_canvas_payload(before(), after(), kUpdate));
    }
}
BENCHMARK(BM_semantic_canvas_payload)->Unit(benchmark::kMicrosecond);

void BM_json_patch_diff(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(tavik::utils::json_patch_diff::json_patch_diff(before(), after()));
    }
}
BENCHMARK(BM_json_patch_diff)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_semantic_canvas_payload", "BM_json_patch_diff", "semantic_canvas_payload / json_patch_diff", 1.0}},
        [] {
            const json summary =
                tavik::commands::project_ops::canvas_changes::semantic_canvas_payload(before(), after(), kUpdate);
            std::printf("summary: %zu node records\n", summary["nodes"].size());
        });
}
