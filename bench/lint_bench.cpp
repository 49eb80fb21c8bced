// Linting a long document against reading the same document: one track of
// 10,000 clips and a caption block of 5,000 entries, both laid end to end so
// that the pairwise overlap checks have many pairs to rule out; every tenth
// clip's transition reaches into the next, which the layout excuses and the
// timeline-coordinate check reports (1,000 findings). Also the overlap sweep
// against comparing every pair of the track's 10,000 ranges.

#include <malloc.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include "taviklang/linter/linter.hpp"
#include "taviklang/linter/overlap.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"

namespace {

namespace ast = taviklang::ast;
namespace linter = taviklang::linter;

constexpr int kClips = 10'000;
constexpr int kEntries = 5'000;

ast::TavikFile document() {
    ast::TavikFile file;
    file.project = ast::ProjectBlock{.width = 1920, .height = 1080, .fps = 25};
    for (int a = 0; a < 50; ++a) {
        file.assets.push_back(ast::AssetBlock{.name = "media_" + std::to_string(a),
                                              .file = "media/" + std::to_string(a) + ".mov",
                                              .duration = ast::Duration::from_rational(60, 1)});
    }
    ast::TrackBlock track;
    track.name = "V1";
    for (int i = 0; i < kClips; ++i) {
        ast::ClipNode clip;
        clip.asset = "media_" + std::to_string(i % 50);
        clip.id = "clip-" + std::to_string(i);
        clip.in = ast::Duration::from_rational(0, 1);
        clip.out = ast::Duration::from_frames(125, 25);
        clip.timeline_in = ast::Duration::from_rational(5 * i, 1);
        clip.opacity = ast::AnimatableValue<double>::fixed(0.8);
        if (i % 10 == 0) {
            clip.transition = ast::TransitionNode{.transition_type = ast::TransitionType::Dissolve,
                                                  .duration = ast::Duration::from_rational(1, 2),
                                                  .align = ast::TransitionAlign::Start};
            // The next clip starts inside this one by the transition.
            clip.out = ast::Duration::from_rational(11, 2);
            clip.timeline_in = ast::Duration::from_rational(5 * i, 1);
        }
        if (i % 7 == 0) clip.effects.push_back(ast::Effect{ast::GrainOps{.amount = 0.3, .size = {}}});
        track.items.push_back(ast::TrackItem{std::move(clip)});
    }
    file.tracks.push_back(std::move(track));
    ast::CaptionBlock captions;
    captions.name = "en";
    for (int e = 0; e < kEntries; ++e) {
        captions.entries.push_back(ast::CaptionEntry{.start = ast::Duration::from_rational(2 * e, 1),
                                                     .end = ast::Duration::from_rational(4 * e + 3, 2),
                                                     .text = "Line " + std::to_string(e),
                                                     .entry_style = {}});
    }
    file.captions.push_back(std::move(captions));
    return file;
}

const std::string& text() {
    static const std::string t = taviklang::printer::print(document());
    return t;
}
const ast::TavikFile& tree() {
    static const ast::TavikFile f = *taviklang::parser::parse(text());
    return f;
}
const std::vector<linter::Interval>& track_ranges() {
    static const std::vector<linter::Interval> ranges = [] {
        std::vector<linter::Interval> r;
        for (int i = 0; i < kClips; ++i) r.push_back({5.0 * i, 5.0 * i + 5.0});
        return r;
    }();
    return ranges;
}

void lint_document(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(linter::lint(tree()));
}
void parse_document(benchmark::State& state) {
    for (auto _ : state) {
        auto file = taviklang::parser::parse(text());
        if (!file) state.SkipWithError("document did not parse");
        benchmark::DoNotOptimize(file);
    }
}
void overlap_sweep(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(linter::overlapping_pairs(track_ranges()));
}
void overlap_every_pair(benchmark::State& state) {
    const auto& v = track_ranges();
    for (auto _ : state) {
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        for (std::size_t i = 0; i < v.size(); ++i) {
            for (std::size_t j = i + 1; j < v.size(); ++j) {
                if (v[j].start < v[i].end && v[i].start < v[j].end) pairs.emplace_back(i, j);
            }
        }
        benchmark::DoNotOptimize(pairs);
    }
}

BENCHMARK(lint_document)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_document)->Unit(benchmark::kMillisecond);
BENCHMARK(overlap_sweep)->Unit(benchmark::kMillisecond);
BENCHMARK(overlap_every_pair)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    tree();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"lint_document", "parse_document", "lint / parse, 10k clips + 5k caption entries"},
         {"overlap_sweep", "overlap_every_pair", "overlap sweep / every pair, 10k ranges"}},
        [] { std::printf("findings on the document: %zu\n", linter::lint(tree()).size()); });
}
