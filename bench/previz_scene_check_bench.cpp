// The whole scene check on the largest scene its limits allow (64 effects,
// 32 lights of which 8 cast shadows, 1,000 cuts, 500 keyed pieces) against
// only reading that scene's text into a Scene; and building one shot page
// of a 3 MB scene against writing that scene as compact JSON. The check
// writes the scene once more for the shot pages' reading and weighs each
// effect against the others, the page parses and writes its scene: each
// should stay within twice its reference.

#include <string>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "previz_scene/scene.hpp"
#include "previz_scene_checks/validate.hpp"
#include "previz_shot/shot_page.hpp"
#include "utils/json/value.hpp"

namespace {

using nlohmann::json;

json keyed_piece(int i, double z) {
    const double x = -400.0 + (i % 800);
    return {{"id", "crate" + std::to_string(i)},
            {"name", "Crate number " + std::to_string(i)},
            {"position", {x, 0, z}},
            {"size", {0.5, 0.5, 0.5}},
            {"marks", json::array({{{"t", 0}, {"position", {x, 0, z}}, {"size", {0.5, 0.5, 0.5}}, {"rotationY", 0}},
                                   {{"t", 2}, {"position", {x, 0, z + 5}}, {"size", {0.5, 0.5, 0.5}}, {"rotationY", 90}}})}};
}

json base_scene(int pieces) {
    json s = json::parse(R"({"version":1,"id":"3f9c0a7b12de","name":"Kitchen","fps":24,"set":[],
      "actors":[{"id":"a1","name":"Ann","height":1.7,"marks":[{"t":0,"position":[1,2],"facing":90,"gait":"walk"},
                                                             {"t":3,"position":[2,2],"facing":0,"gait":"stand"}]},
                {"id":"a2","name":"Bo","height":1.8,"marks":[{"t":0,"position":[-1,2],"facing":0,"gait":"stand"}]}],
      "cameras":[{"id":"c1","code":"1A","in":0,"out":4,"marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]},
                 {"id":"c2","code":"1B","in":0,"out":4,"marks":[{"t":0,"frame":{"subject":"a1","with":"a2","size":"medium"}}]}],
      "camera_cuts":[]})");
    for (int i = 0; i < pieces; ++i) s["set"].push_back(keyed_piece(i, 20.0 + 10.0 * (i / 800)));
    return s;
}

const std::string& largest_scene_text() {
    static const std::string text = [] {
        json s = base_scene(500);
        for (int i = 0; i < 64; ++i) {
            s["effects"].push_back({{"id", "fx" + std::to_string(i)}, {"name", "Smoke"}, {"start", 3 * i},
                                    {"end", 3 * i + 1}, {"position", {0, 0, 0}}});
        }
        for (int i = 0; i < 32; ++i) {
            json l = {{"id", "l" + std::to_string(i)}, {"name", "Lamp"},        {"kind", "point"},
                      {"position", {0, 3, 0}},        {"target", {0, 0, 0}},  {"color", "#ffeedd"},
                      {"intensity", 100}};
            if (i >= 8) l["shadow"] = false;
            s["lights"].push_back(l);
        }
        for (int i = 0; i < 1000; ++i) {
            s["camera_cuts"].push_back({{"camera_id", i % 2 == 0 ? "c1" : "c2"}, {"start_sec", i}, {"end_sec", i + 1}});
        }
        return s.dump();
    }();
    return text;
}

const std::string& big_scene_text() {
    static const std::string text = base_scene(9000).dump();  // about 3 MB
    return text;
}

void BM_SceneCheckLargest(benchmark::State& state) {
    const auto scene = tavik::json::from_text<tavik::previz_scene::Scene>(largest_scene_text());
    if (!scene) {
        state.SkipWithError("the largest scene does not read");
        return;
    }
    for (auto _ : state) {
        auto checked = tavik::previz_scene::checks::validate(*scene);
        if (!checked) {
            state.SkipWithError(checked.error().to_string().c_str());
            break;
        }
    }
}
BENCHMARK(BM_SceneCheckLargest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLargestSceneText(benchmark::State& state) {
    for (auto _ : state) {
        auto scene = tavik::json::from_text<tavik::previz_scene::Scene>(largest_scene_text());
        if (!scene || scene->camera_cuts.size() != 1000) {
            state.SkipWithError("the largest scene does not read");
            break;
        }
        benchmark::DoNotOptimize(scene->set.size());
    }
}
BENCHMARK(BM_ReadLargestSceneText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShotPageOfBigScene(benchmark::State& state) {
    for (auto _ : state) {
        auto page = tavik::previz_shot::shot_html(big_scene_text(), "c1");
        if (!page || page->size() < big_scene_text().size() / 2) {
            state.SkipWithError("the shot page was not built");
            break;
        }
        benchmark::DoNotOptimize(page->size());
    }
    state.counters["scene_bytes"] = static_cast<double>(big_scene_text().size());
}
BENCHMARK(BM_ShotPageOfBigScene)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteBigSceneCompact(benchmark::State& state) {
    const auto value = tavik::json::parse_value(big_scene_text());
    if (!value) {
        state.SkipWithError("the big scene does not parse");
        return;
    }
    for (auto _ : state) {
        auto text = tavik::json::to_text(*value, tavik::previz_scene::kSceneCompact);
        if (!text || text->size() < big_scene_text().size() / 2) {
            state.SkipWithError("the scene was not written");
            break;
        }
        benchmark::DoNotOptimize(text->size());
    }
}
BENCHMARK(BM_WriteBigSceneCompact)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_SceneCheckLargest", "BM_ReadLargestSceneText", "scene check / reading the scene text", 2.0},
         {"BM_ShotPageOfBigScene", "BM_WriteBigSceneCompact", "shot page / compact scene text", 2.0}},
        7);
}
