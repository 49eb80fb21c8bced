// Importing an OpenTimelineIO document (reading its records and converting
// them into a timeline-language document) against nlohmann::json parsing
// the same text into a value tree. The document is our own export of 10,000
// clips on two tracks, each with a media reference and a "taviklang" grade
// in its metadata, a gap after every fifth clip and a transition after
// every tenth.

#include <malloc.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ratio_report.hpp"
#include "taviklang/interchange/otio.hpp"

namespace {

namespace ast = taviklang::ast;
namespace interchange = taviklang::interchange;

constexpr int kClips = 10'000;

ast::TavikFile document() {
    ast::TavikFile file;
    file.project = ast::ProjectBlock{.width = 1920, .height = 1080, .fps = 25};
    for (int a = 0; a < 50; ++a) {
        file.assets.push_back(ast::AssetBlock{.name = "media_" + std::to_string(a),
                                              .file = "/media/shoot/" + std::to_string(a) + ".mov"});
    }
    for (int t = 0; t < 2; ++t) {
        ast::TrackBlock track;
        track.name = "V" + std::to_string(t + 1);
        for (int i = 0; i < kClips / 2; ++i) {
            ast::ClipNode clip;
            clip.asset = "media_" + std::to_string(i % 50);
            clip.id = "clip-" + std::to_string(i);
            clip.in = ast::Duration::from_frames(static_cast<std::uint32_t>(i % 100), 25);
            clip.out = ast::Duration::from_frames(static_cast<std::uint32_t>(i % 100 + 125), 25);
            clip.opacity = ast::AnimatableValue<double>::fixed(0.8);
            ast::ColorOps grade;
            grade.brightness = ast::AnimatableValue<double>::fixed(0.1 * (i % 7));
            clip.color = grade;
            if (i % 10 == 0) {
                clip.transition = ast::TransitionNode{.transition_type = ast::TransitionType::Dissolve,
                                                      .duration = ast::Duration::from_rational(1, 2),
                                                      .align = ast::TransitionAlign::Center};
            }
            track.items.push_back(ast::TrackItem{std::move(clip)});
            if (i % 5 == 4) track.items.push_back(ast::TrackItem{ast::GapNode{ast::Duration::from_rational(1, 1), {}}});
        }
        file.tracks.push_back(std::move(track));
    }
    return file;
}

const std::string& text() {
    static const std::string t = interchange::export_otio(document())->text;
    return t;
}

void import_otio(benchmark::State& state) {
    for (auto _ : state) {
        auto in = interchange::import_otio(text());
        if (!in) state.SkipWithError("document did not import");
        benchmark::DoNotOptimize(in);
    }
}
void nlohmann_parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text()));
}

BENCHMARK(import_otio)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return tavik::bench::run_with_ratios(
        argc, argv, {{"import_otio", "nlohmann_parse", "import_otio / nlohmann::json::parse, 10k clips"}},
        [] { std::printf("document: %zu bytes\n", text().size()); });
}
