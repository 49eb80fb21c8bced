// Projection of a 10,000-cue caption document into caption clips.
//
// At one instant (the preview's query) against a plain scan of the same cues
// testing the instant: only the active cues should be parsed, so the two
// should stay within a small factor. For the whole document (the render
// contract) against the inline parser alone over the same texts: what
// choosing styles, laying out, decorating and fading cost beyond parsing.

#include <cstddef>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include "types/caption/document.hpp"
#include "types/caption/inline/parser.hpp"
#include "types/caption/projection/projection.hpp"
#include "types/caption/render_style.hpp"

namespace {

using namespace tavik::types;
using namespace tavik::types::caption;

constexpr int kCues = 10000;
constexpr double kInstant = 7500.25;  // seconds: two cues overlap here

std::string cue_text(int i) {
    std::string text = i % 4 == 0 ? "{\\an8\\fad(200,300)\\move(0,0,100,40)}" : "";
    text += "{\\k40}Cap{\\k35\\b1}tion {\\k50\\b0\\1c&H00FFFF&}num{\\k30}ber ";
    text += std::to_string(i) + "\\Nthe quick {\\i1}brown{\\i0} fox jumps over the lazy dog";
    return text;
}

// Two layers; cues 2 s long every 1.5 s, so about two show at any instant.
const CaptionDocument& document() {
    static const CaptionDocument d = [] {
        CaptionDocument doc = CaptionDocument::create("Bench");
        CaptionFile& file = doc.files.front();
        file.layers.push_back(CaptionLayer::create("Second"));
        for (int i = 0; i < kCues; ++i) {
            const std::int64_t start = 3LL * i;  // halves of a second
            file.layers[i % 2].cues.push_back(CaptionCue::create({start, 2}, {start + 4, 2}, cue_text(i)));
        }
        return doc;
    }();
    return d;
}

void BM_ProjectAtInstant(benchmark::State& state) {
    const CaptionDocument& d = document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(projection::project_document_cues(d, d.id, kInstant));
    }
}
BENCHMARK(BM_ProjectAtInstant);

// The reference: walk the same cues and test the instant.
void BM_ScanInstant(benchmark::State& state) {
    const CaptionDocument& d = document();
    for (auto _ : state) {
        std::size_t active = 0;
        for (const CaptionLayer& layer : d.active_file()->layers) {
            for (const CaptionCue& cue : layer.cues) {
                const double start = cue.start.to_seconds();
                const double end = cue.end.to_seconds();
                active += (start <= kInstant && kInstant <= end) ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(active);
    }
}
BENCHMARK(BM_ScanInstant);

void BM_ProjectAll(benchmark::State& state) {
    const CaptionDocument& d = document();
    for (auto _ : state) {
        benchmark::DoNotOptimize(projection::project_document_cues(d, d.id, std::nullopt));
    }
}
BENCHMARK(BM_ProjectAll)->Unit(benchmark::kMillisecond);

// The reference: the parser alone over the same texts with the style the
// projection resolves for them.
void BM_ParseAll(benchmark::State& state) {
    const CaptionDocument& d = document();
    const CaptionRenderStyle style = resolve_caption_render_style(&d.styles.front(), nullptr);
    for (auto _ : state) {
        std::size_t runs = 0;
        for (const CaptionLayer& layer : d.active_file()->layers) {
            for (const CaptionCue& cue : layer.cues) {
                runs += inline_tags::parse_ass_inline_text_at_with_wrap_style(cue.text, style, d.styles, 1, 0,
                                                                             2000, 384, 288)
                            .runs.size();
            }
        }
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_ParseAll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_ProjectAtInstant", "BM_ScanInstant", "projection at one instant / scanning for the instant (10,000 cues)"},
         {"BM_ProjectAll", "BM_ParseAll", "projection of the whole document / inline parser alone (10,000 cues)"}});
}
